// net::RpcService: the base of a generated RPC service. It holds the
// service's name (the request path of its RPCs), the per-call options
// (service-wide and per method tag) and the factory of call objects.
//
// Options: "timeoutMsecs" and "maxRetries" (int32 decimal), "sendRcid" and
// "exponentialTimeoutBackoff" ("1"/"true", "0"/"false"); keys and words are
// case-sensitive. They are checked when applied to a new client call; an
// unknown key or an unparsable value is a broken invariant (options come
// only from the program itself).
#ifndef OXLEN_COMMON_NETWORKING_RPC_SERVICE_H
#define OXLEN_COMMON_NETWORKING_RPC_SERVICE_H

#include <functional>

#include "common/base/containers.h"
#include "common/base/maybe.h"
#include "common/base/ptr.h"
#include "common/base/string.h"
#include "common/networking/rpc.h"

namespace oxlen {
namespace net {

class RpcService : public PtrInterface<RpcService> {
public:
    using OptionMap = HashMap<String, String, Hash64<String>, std::equal_to<String>>;
    using MethodOptionMap = HashMap<int, Ptr<OptionMap>, Hash64<int>, std::equal_to<int>>;

    explicit RpcService(const String& name);
    ~RpcService() override;

    // A new call object for the method with this tag; null for an unknown
    // tag.
    virtual Ptr<RpcBase> createRpc(int methodTag, bool isClient) = 0;
    // Server end: runs the handler of the call's method.
    virtual void handleRequest(Ptr<RpcBase> rpc) = 0;

    const String& name() const { return name_; }

    // Stores one option, for `methodTag` when present, else service-wide. A
    // second store under the same key and scope replaces the value.
    void optionIs(const String& key, const String& value, Maybe<int> methodTag);

    // Applies the service-wide options that the method's own map does not
    // override, then the method's own.
    void applyOptions(Ptr<RpcBase> rpc, int methodTag) const;
    void parseOneOption(Ptr<RpcBase> rpc, const String& key, const String& value) const;

    // A new call object with the options of `methodTag` applied; the returned
    // Ptr is its only reference. The tag is not written into the request.
    template <class Msg, class Ret>
    Ptr<Rpc<Msg, Ret>> newRpc(int methodTag, bool isClient) const {
        Ptr<Rpc<Msg, Ret>> rpc(new Rpc<Msg, Ret>(isClient));
        applyOptions(rpc, methodTag);
        return rpc;
    }

    const Ptr<OptionMap>& defaultOptions() const { return defaultOptions_; }
    const Ptr<MethodOptionMap>& methodOptions() const { return methodOptions_; }

private:
    String name_;
    Ptr<OptionMap> defaultOptions_;
    Ptr<MethodOptionMap> methodOptions_;
};

} // namespace net
} // namespace oxlen

#endif
