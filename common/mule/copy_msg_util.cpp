#include "common/mule/copy_msg_util.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "common/base/big_endian.h"
#include "common/base/exceptions.h"
#include "common/mule/mule_copy_exception.h"
#include "common/networking/sync_connection.h"

namespace oxlen {
namespace mule {

namespace {

[[noreturn]] void fail(const char* text) { throw MuleCopyException(String(text)); }

} // namespace

Ptr<CopyMsgUtil> CopyMsgUtil::create(const Ptr<SyncConnection>& connection, int32_t outCapacity) {
    return Ptr<CopyMsgUtil>(new CopyMsgUtil(connection, outCapacity));
}

CopyMsgUtil::CopyMsgUtil(const Ptr<SyncConnection>& connection, int32_t outCapacity)
    : connection_(connection), outBuffer_(nullptr), outCapacity_(0) {
    outBuffer_ = static_cast<char*>(std::malloc(static_cast<size_t>(outCapacity)));
    if (outBuffer_ == nullptr) throw std::bad_alloc();
    outCapacity_ = outCapacity;
}

CopyMsgUtil::~CopyMsgUtil() { std::free(outBuffer_); }

// ---- Reading ----

char CopyMsgUtil::readType() {
    uint8_t type = 0;
    connection_->readExact(&type, 1);
    return static_cast<char>(type);
}

uint32_t CopyMsgUtil::readLength(const char* shortText) {
    uint8_t bytes[4];
    connection_->readExact(bytes, 4);
    uint32_t length = readBigEndian32(bytes);
    if (length < 4) fail(shortText);
    return length;
}

void CopyMsgUtil::skipBody(uint32_t length, const char* tooLongText) {
    // The client has no use for these bodies, but leaving them on the
    // connection would make their bytes the next message's type. Servers
    // send none here; a large one is a broken peer.
    uint32_t remaining = length - 4;
    if (remaining > kMaxSkippedBody) fail(tooLongText);
    uint8_t scratch[4096];
    while (remaining > 0) {
        uint32_t n = remaining < sizeof scratch ? remaining : uint32_t(sizeof scratch);
        connection_->readExact(scratch, n);
        remaining -= n;
    }
}

bool CopyMsgUtil::getCopyResponse(char okType, const char* errorText, const char* lengthText) {
    char next = connection_->peekMessageType();
    if (next != 'E' && next != okType) fail(errorText);
    uint8_t header[5];
    connection_->readExact(header, 5);
    if (next == 'E') {
        // The server's error text comes with the statement's next fetch. A
        // body (servers send none here) is consumed all the same, so that it
        // is not read as the start of that fetch's reply.
        uint32_t length = readBigEndian32(header + 1);
        if (length > 4) skipBody(length, lengthText);
        return false;
    }
    // The length must agree with the column count: read by the count alone,
    // a disagreeing length would leave the stream out of step and the next
    // bytes would be taken for COPY data.
    uint32_t length = readBigEndian32(header + 1);
    if (length < 7) fail(lengthText);
    uint8_t format = 0;
    connection_->readExact(&format, 1);
    uint8_t count[2];
    connection_->readExact(count, 2);
    int16_t columns = static_cast<int16_t>(readBigEndian16(count));
    if (columns < 0 || length != 7 + 2 * uint32_t(columns)) fail(lengthText);
    for (int16_t i = 0; i < columns; ++i) {
        uint8_t code[2];
        connection_->readExact(code, 2);
    }
    return true;
}

bool CopyMsgUtil::getCopyInResponse() {
    return getCopyResponse('G', "Error in recieving COPY In response",
                           "Invalid COPY IN message length");
}

bool CopyMsgUtil::getCopyOutResponse() {
    return getCopyResponse('H', "Error in recieving COPY Out response",
                           "Invalid COPY Out message length");
}

int32_t CopyMsgUtil::getAnyCopyData(Ptr<CopyBuffer>& buffer) {
    if (!buffer) fail("Invalid buffer supplied for COPY Out");
    bool inBlock = false;
    const int32_t n = readMessage(*buffer, inBlock);
    if (n < 0 || inBlock) return n;
    net::InboundReader& reader = *connection_->reader();
    uint8_t* block;
    try {
        block = buffer->blockFor(static_cast<uint64_t>(n));
    } catch (const std::bad_alloc&) {
        fail("Cannot allocate memory for COPY Out message");
    }
    std::memcpy(block, reader.data(), static_cast<size_t>(n));
    reader.consume(n);
    buffer->commitBlock(static_cast<uint64_t>(n));
    return n;
}

int32_t CopyMsgUtil::readMessage(CopyBuffer& block, bool& inBlock) {
    inBlock = false;
    net::InboundReader& reader = *connection_->reader();
    if (reader.buffered() < 5) {
        // The type is judged as soon as its byte is there: a peer that sends
        // a wrong one learns so even when it closes before the length.
        connection_->waitBuffered(1);
        checkType(static_cast<char>(reader.data()[0]));
        connection_->waitBuffered(5);
    }
    const uint32_t n = rowLength(reader.data());
    if (n == 0) return readEnd();
    reader.consume(5);
    try {
        if (static_cast<int64_t>(n) <= reader.capacity()) {
            // Many rows arrive per receive: the rest of this one comes with
            // the next, into the inbound buffer.
            connection_->waitBuffered(n);
            return static_cast<int32_t>(n);
        }
    } catch (...) {
        block.abandonBlock();
        throw;
    }
    // Larger than the inbound buffer: gathered in a block of its own, the
    // buffered part first, the rest received straight into it.
    uint8_t* data;
    try {
        data = block.blockFor(n);
    } catch (const std::bad_alloc&) {
        fail("Cannot allocate memory for COPY Out message");
    }
    try {
        connection_->readExact(data, n);
    } catch (...) {
        // Half a row must not stay in the buffer as if it were one.
        block.abandonBlock();
        throw;
    }
    block.commitBlock(n);
    inBlock = true;
    return static_cast<int32_t>(n);
}

void CopyMsgUtil::checkType(char type) {
    if (type != 'c' && type != 'd' && type != 'f') fail("Invalid COPY message type");
}

int32_t CopyMsgUtil::readEnd() {
    net::InboundReader& reader = *connection_->reader();
    const char type = static_cast<char>(reader.data()[0]);
    checkType(type);
    const uint32_t length = readBigEndian32(reader.data() + 1);
    // rowLength refused a 'd' of another length only for a body above the cap.
    if (length < 4 || (type == 'd' && length != 4)) fail("Invalid COPY Out message length");
    reader.consume(5);

    if (type == 'c' || length == 4) {
        // End of data (an empty CopyData or CopyFail counts as one): never
        // hand out an empty row. CommandComplete must follow, except after
        // a CopyFail: servers send it without a body, and the ErrorResponse
        // after it means the server failed the COPY, not that this client
        // misread the stream.
        if (type == 'c') skipBody(length, "Invalid COPY Out message length");
        const char next = readType();
        if (type == 'f' && next == 'E') {
            uint32_t errorLength = readLength("Invalid COPY message length");
            skipBody(errorLength, "Invalid COPY message length");
            return -2;
        }
        if (next != 'C') fail("Invalid message recieved when expecting CommandDone");
        uint32_t doneLength = readLength("Invalid COPY Done message length");
        skipBody(doneLength, "Invalid COPY Done message length");
        return -1;
    }
    skipBody(length, "Invalid COPY Out message length");
    if (readType() != 'E') fail("Invalid COPY message recieved expecting CopyError");
    uint32_t errorLength = readLength("Invalid COPY message length");
    skipBody(errorLength, "Invalid COPY message length");
    return -2;
}

// ---- Writing ----

bool CopyMsgUtil::ensureOutBuffer(uint64_t sizeNeeded) {
    if (static_cast<uint64_t>(outCapacity_) >= sizeNeeded) return true;
    int32_t size = outCapacity_;
    bool overflow = false;
    while (static_cast<uint64_t>(size) < sizeNeeded) {
        size = static_cast<int32_t>(static_cast<uint32_t>(size) * 2U);
        if (size <= 0) {
            overflow = true;
            break;
        }
    }
    if (!overflow) {
        char* grown = static_cast<char*>(std::realloc(outBuffer_, static_cast<size_t>(size)));
        if (grown != nullptr) {
            outBuffer_ = grown;
            outCapacity_ = size;
            return true;
        }
    }
    size = outCapacity_;
    while (static_cast<uint64_t>(size) < sizeNeeded) {
        size = static_cast<int32_t>(static_cast<uint32_t>(size) + 8192U);
        if (size <= 0) fail("Cannot allocate memory for output buffer");
    }
    char* grown = static_cast<char*>(std::realloc(outBuffer_, static_cast<size_t>(size)));
    if (grown == nullptr) fail("Cannot allocate memory for output buffer");
    outBuffer_ = grown;
    outCapacity_ = size;
    return true;
}

bool CopyMsgUtil::startMessage(char type) {
    ensureOutBuffer(static_cast<uint64_t>(outLength_) + 5);
    outBuffer_[outLength_] = type;
    lengthPos_ = outLength_ + 1;
    writePos_ = outLength_ + 5;
    return true;
}

bool CopyMsgUtil::putBytes(const char* bytes, int64_t count) {
    ensureOutBuffer(static_cast<uint64_t>(writePos_) + static_cast<uint64_t>(count));
    std::memcpy(outBuffer_ + writePos_, bytes, static_cast<size_t>(count));
    writePos_ += static_cast<int32_t>(count);
    return true;
}

bool CopyMsgUtil::endMessage() {
    if (lengthPos_ >= 0) {
        uint32_t length = static_cast<uint32_t>(writePos_ - lengthPos_);
        outBuffer_[lengthPos_] = static_cast<char>(length >> 24);
        outBuffer_[lengthPos_ + 1] = static_cast<char>(length >> 16);
        outBuffer_[lengthPos_ + 2] = static_cast<char>(length >> 8);
        outBuffer_[lengthPos_ + 3] = static_cast<char>(length);
    }
    outLength_ = writePos_;
    if (outLength_ > kFlushThreshold - 1) return flush();
    return true;
}

bool CopyMsgUtil::flush() {
    if (outLength_ <= 0) return true;
    uint64_t sent = connection_->writeExact(reinterpret_cast<const uint8_t*>(outBuffer_),
                                            static_cast<uint64_t>(outLength_));
    if (sent < static_cast<uint64_t>(outLength_)) return false;
    outLength_ = 0;
    lengthPos_ = 0;
    writePos_ = 0;
    return true;
}

void CopyMsgUtil::putCopyData(const char* data, int32_t length) {
    if (length <= 0) return;
    if (length > outCapacity_ - 5 - outLength_) {
        if (!flush()) fail("Fail to send COPY IN message");
        ensureOutBuffer(static_cast<uint64_t>(outLength_) + static_cast<uint64_t>(length) + 5);
    }
    if (!startMessage('d') || !putBytes(data, length) || !endMessage()) {
        fail("Fail to send COPY IN message");
    }
}

void CopyMsgUtil::putCopyEnd(bool success) {
    if (outCapacity_ - outLength_ <= 4) {
        if (!flush()) fail("Fail to send COPY IN message");
    }
    if (!startMessage(success ? 'c' : 'f') || !endMessage() || !flush()) {
        fail("Fail to send COPY IN message");
    }
    char reply = readType();
    if (reply == 'E' || reply == 'C') {
        uint32_t length = readLength("Invalid COPY IN message length");
        skipBody(length, "Invalid COPY IN message length");
    }
}

void CopyMsgUtil::getCopyResult(String& text) {
    char type = readType();
    if (type == 'C') fail("Invalid COPY IN message type");
    if (type != 'E') return;
    uint32_t length = readLength("Invalid COPY IN message length");
    uint32_t n = length - 4;
    if (n > kMaxSkippedBody) fail("Invalid COPY IN message length");
    String body(n, '\0');
    if (n > 0) connection_->readExact(reinterpret_cast<uint8_t*>(&body[0]), n);
    size_t nul = body.find('\0');
    text = nul == std::string::npos ? body : String(body.substr(0, nul));
}

} // namespace mule
} // namespace oxlen
