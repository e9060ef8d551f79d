#include "common/wallet/secret_string.h"

#include <utility>

#include "common/platform/locked_memory.h"

namespace oxlen {

void SecretString::wipe(std::string& text) noexcept {
    // Growing within the capacity never reallocates, and makes every byte of
    // the storage part of the text, so that the whole buffer is cleared
    // through the string's own interface.
    text.resize(text.capacity());
    if (!text.empty()) {
        platform::secureZero(&text[0], text.size());
    }
    text.clear();
}

SecretString::SecretString(std::string&& text) noexcept : text_(std::move(text)) { wipe(text); }

SecretString::SecretString(const char* bytes, std::size_t length) : text_(bytes, length) {}

SecretString::SecretString(SecretString&& other) noexcept : text_(std::move(other.text_)) {
    wipe(other.text_);
}

SecretString& SecretString::operator=(SecretString&& other) noexcept {
    if (this != &other) {
        wipe(text_);
        text_ = std::move(other.text_);
        wipe(other.text_);
    }
    return *this;
}

SecretString::~SecretString() { wipe(text_); }

std::string SecretString::release() noexcept {
    std::string out(std::move(text_));
    wipe(text_);
    return out;
}

void SecretString::wipe() noexcept { wipe(text_); }

} // namespace oxlen
