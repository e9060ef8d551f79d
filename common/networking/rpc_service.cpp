/*
 * Keeps a named service's option strings, as service-wide defaults and per-method overrides keyed
 * by method tag. It applies them to a call by parsing each key into the call's client options.
 * optionIs only stores text; applyOptions does the parsing, and an unknown key or unparsable
 * client-end value trips an assertion naming it.
 */
#include "common/networking/rpc_service.h"

#include "common/base/assertions.h"

namespace oxlen {
namespace net {

namespace {

// "1"/"true" and "0"/"false", compared in that order; false for any other.
bool parseBoolWord(const String& value, bool& result) {
    if (value == "1" || value == "true") {
        result = true;
        return true;
    }
    if (value == "0" || value == "false") {
        result = false;
        return true;
    }
    return false;
}

// When fromString cannot convert the text it throws ConversionException; false is returned and
// result keeps its earlier value.
bool parseInt32(const String& value, int32& result) {
    try {
        result = fromString<int32>(value);
        return true;
    } catch (const String::ConversionException&) {
        return false;
    }
}

} // namespace

RpcService::RpcService(const String& name)
    : name_(name), defaultOptions_(new OptionMap()), methodOptions_(new MethodOptionMap()) {}

RpcService::~RpcService() {
    methodOptions_ = nullptr;
    defaultOptions_ = nullptr;
}

void RpcService::optionIs(const String& key, const String& value, Maybe<int> methodTag) {
    if (methodTag.hasValue()) {
        // operator[] adds a null slot for a new tag, so a method's map is made on its first
        // option.
        Ptr<OptionMap>& map = (*methodOptions_)[methodTag.value()];
        if (!map) map = new OptionMap();
        (*map)[key] = value;
    } else {
        (*defaultOptions_)[key] = value;
    }
}

void RpcService::applyOptions(Ptr<RpcBase> rpc, int methodTag) const {
    Ptr<OptionMap> methodMap;
    auto found = methodOptions_->find(methodTag);
    if (found != methodOptions_->end()) methodMap = found->second;
    // Defaults that the method map also holds are skipped, so each key is applied once and the
    // method's value wins. A default timeoutMsecs "500" with timeoutMsecs "2000" for method 3
    // gives 2000 for calls with tag 3.
    for (const auto& entry : *defaultOptions_) {
        if (methodMap && methodMap->find(entry.first) != methodMap->end()) continue;
        parseOneOption(rpc, entry.first, entry.second);
    }
    if (methodMap) {
        for (const auto& entry : *methodMap) parseOneOption(rpc, entry.first, entry.second);
    }
}

void RpcService::parseOneOption(Ptr<RpcBase> rpc, const String& key, const String& value) const {
    String errStr;
    bool known = true;
    const char* ending = nullptr;
    if (key == "timeoutMsecs") {
        int32 v = 0;
        // On a server-end call a known key is accepted without parsing, so a malformed value
        // raises nothing.
        if (rpc->isClient_) {
            if (parseInt32(value, v)) {
                rpc->timeoutMsecsIs(v);
            } else {
                ending = " for timeoutMsecs";
            }
        }
    } else if (key == "sendRcid") {
        bool v = false;
        if (rpc->isClient_) {
            if (parseBoolWord(value, v)) {
                rpc->sendRcidIs(v);
            } else {
                ending = " for sendRcid";
            }
        }
    } else if (key == "maxRetries") {
        int32 v = 0;
        if (rpc->isClient_) {
            if (parseInt32(value, v)) {
                rpc->maxRetriesIs(v);
            } else {
                ending = " for maxRetries";
            }
        }
    } else if (key == "exponentialTimeoutBackoff") {
        bool v = false;
        if (rpc->isClient_) {
            if (parseBoolWord(value, v)) {
                rpc->exponentialTimeoutBackoff_ = v;
            } else {
                ending = " for exponentialTimeoutBackoff";
            }
        }
    } else {
        known = false;
    }
    if (!known) {
        errStr = "Unrecognized option ";
        errStr += key;
    } else if (ending) {
        errStr = "Unable to parse option value ";
        errStr += value;
        errStr += ending;
    }
    // errStr stays empty when the key is known and its value was parsed or skipped. Otherwise it
    // is the assertion's message; the key "retries" gives "Unrecognized option retries".
    OXLEN_ASSERT(errStr.empty()) << errStr;
}

} // namespace net
} // namespace oxlen
