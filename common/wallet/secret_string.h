// SecretString: a text that holds a secret (a password, a statement with a
// password in it) and clears its bytes wherever they were kept.
//
// A std::string of 15 bytes or fewer keeps its bytes inside the object, and
// moving it copies them and leaves the source's inline buffer as it was;
// freeing a longer one returns the bytes to the heap untouched. A
// SecretString zeroes its whole storage (the full capacity, the inline
// buffer of a short text included) when it is destroyed, assigned over or
// moved from, and when a std::string is moved into it, that string's storage
// too. Copies are not offered: each one would be another place to clear.
//
// What the holder hands out through text() or release() is the caller's to
// clear.
#ifndef OXLEN_COMMON_WALLET_SECRET_STRING_H
#define OXLEN_COMMON_WALLET_SECRET_STRING_H

#include <cstddef>
#include <string>

namespace oxlen {

class SecretString {
public:
    SecretString() = default;
    // Takes the text's storage (or its bytes, when they were inline) and
    // clears what the moved-from string still holds.
    explicit SecretString(std::string&& text) noexcept;
    // Copies `length` bytes; the source is the caller's to clear.
    SecretString(const char* bytes, std::size_t length);
    SecretString(SecretString&& other) noexcept;
    SecretString& operator=(SecretString&& other) noexcept;
    SecretString(const SecretString&) = delete;
    SecretString& operator=(const SecretString&) = delete;
    ~SecretString();

    // Valid until the next change of this object.
    const std::string& text() const { return text_; }
    std::size_t size() const { return text_.size(); }
    bool empty() const { return text_.empty(); }

    // Moves the text out to the caller and leaves this object empty and
    // cleared.
    std::string release() noexcept;

    // Zeroes the whole storage and empties the text.
    void wipe() noexcept;

    // Zeroes the whole storage of `text` (its capacity) and empties it.
    static void wipe(std::string& text) noexcept;

private:
    std::string text_;
};

// Wipes a string that holds a secret when the scope ends, however it ends.
class WipedOnScopeExit {
public:
    explicit WipedOnScopeExit(std::string& text) : text_(text) {}
    ~WipedOnScopeExit() { SecretString::wipe(text_); }
    WipedOnScopeExit(const WipedOnScopeExit&) = delete;
    WipedOnScopeExit& operator=(const WipedOnScopeExit&) = delete;

private:
    std::string& text_;
};

} // namespace oxlen

#endif
