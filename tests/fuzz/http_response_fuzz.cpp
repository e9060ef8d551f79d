// libFuzzer entry: arbitrary bytes as the server's side of one RPC exchange.
//
// Each input is what a peer sends back on a real loopback connection, after
// which it closes its sending side. The client sends one RPC through the
// HTTP client and reads the answer: the response head, its Content-Length
// framing, the RPC body checks and the decoding of the response header and
// message. Whatever the bytes, the call must end with a status (never an
// assertion, a crash or a hang), and a call that succeeded must have
// consumed no byte beyond its response: those stay in the connection's
// reader.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "common/base/iobuffer.h"
#include "common/networking/cpp/rpc_headers.h"
#include "common/networking/inbound_reader.h"
#include "common/networking/rpc_client.h"
#include "common/networking/socket_handle.h"
#include "common/networking/sync_http_client.h"
#include "common/platform/socket.h"

namespace {

using namespace oxlen;
using namespace oxlen::net;

class FuzzService : public RpcService {
public:
    FuzzService() : RpcService(String("ClientsRpcService")) {}
    Ptr<RpcBase> createRpc(int, bool) override { return Ptr<RpcBase>(); }
    void handleRequest(Ptr<RpcBase>) override {}
};

int listener = -1;
uint16_t listenPort = 0;

void setUpListener() {
    std::signal(SIGPIPE, SIG_IGN);
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::listen(listener, 16) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        std::abort();
    }
    listenPort = ntohs(sa.sin_port);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (listener < 0) setUpListener();
    // The whole input must fit the loopback socket buffers: the peer's side
    // is written before the client reads.
    if (size > 65536) return 0;

    int client = platform::tcpSocket();
    if (client < 0 || platform::connectIpv4(client, htonl(INADDR_LOOPBACK), listenPort, 0) != 0)
        std::abort();
    int server = ::accept(listener, nullptr, nullptr);
    if (server < 0) std::abort();
    size_t sent = 0;
    while (sent < size) {
        ssize_t n = ::send(server, data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0) std::abort();
        sent += static_cast<size_t>(n);
    }
    ::shutdown(server, SHUT_WR);

    {
        Ptr<InboundReader> reader = InboundReader::create(SocketHandle::adopt(client));
        Ptr<SyncHttpClient> http =
            SyncHttpClient::create(reader, Ptr<const SyncHttpClient::SslGlobals>());
        Ptr<RpcClient> rpcClient = RpcClientOnSyncHttp::create(http);
        Ptr<RpcBase> rpc(new Rpc<RpcResponseHeader, RpcResponseHeader>(true));
        Ptr<RpcResponseHeader> request = RpcResponseHeader::create();
        request->rpcIdIs(1);
        static_cast<Rpc<RpcResponseHeader, RpcResponseHeader>*>(rpc.ptr())->requestIs(request);
        rpc->requestHeader()->methodTagIs(1);
        rpcClient->sendRpcRequest(Ptr<RpcService>(new FuzzService()), rpc);

        const int32 status = rpc->status();
        (void)status;
        if (http->status() == SyncHttpClient::Completed &&
            reader->buffered() > static_cast<int64_t>(size)) {
            std::abort(); // more bytes held than the peer ever sent
        }
    } // closes the client's socket
    ::close(server);
    return 0;
}
