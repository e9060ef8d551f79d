// The primitives of the protocol-message codec: where an encoding goes, where
// a decoding comes from, and how one basic value is written and read.
//
// Wire form: integers little-endian whatever the host; a "length prefix" is
// an int32 holding the number of value bytes that follow. Field tags are
// uint16 without prefix; message length words and every prefix are int32
// without prefix; field values are written with their prefix; a String is
// always written with its prefix (its byte count), never a terminator.
//
// Reads never trust the input: every prefix and width is checked against the
// bytes still available before anything is taken, and a failure throws
// InvalidInput with one of the codec's fixed texts:
//   "ProtocolMessage:430"  fewer bytes left than a value without prefix needs
//   "ProtocolMessage:426"  a fixed-width value whose prefix is not its width,
//                          or larger than the bytes left
//   "ProtocolMessage:523"  a String prefix that is negative or larger than
//                          the bytes left
// A failed read leaves the destination untouched; a failed read without
// prefix consumes nothing, a failed prefixed read has consumed the prefix.
//
// ProtocolMessage (protocol_message.h) exposes these as its nested
// OutputBuffer and InputBuffer and its static serializeBasicType and
// parseBasicType.
#ifndef OXLEN_COMMON_NETWORKING_MESSAGE_CODEC_H
#define OXLEN_COMMON_NETWORKING_MESSAGE_CODEC_H

#include "common/base/iobuffer.h"
#include "common/base/ptr.h"
#include "common/base/string.h"

namespace oxlen {
namespace net {

// The target of an encoding: an IOBuffer (bytes go in at its end) or, when
// made without one, a String owned by the caller (bytes are appended to it).
// A plain value handed by reference to every writer, so that a message, its
// nested messages and the primitives produce one continuous byte stream.
class MessageOutputBuffer {
public:
    explicit MessageOutputBuffer(const Ptr<IOBuffer>& buffer);
    // `text` must outlive the output; it is not owned.
    explicit MessageOutputBuffer(String* text);

    MessageOutputBuffer(const MessageOutputBuffer&) = delete;
    MessageOutputBuffer& operator=(const MessageOutputBuffer&) = delete;

    // Bytes held by the target now.
    int32 size() const;

    // Appends `len` raw bytes at the end of the target.
    void append(const void* data, int32 len);

    // Overwrites `len` bytes from `startOffset` on; the size does not change.
    // The range must lie within what was written (asserted).
    void replace(int32 startOffset, const void* data, int32 len);

private:
    Ptr<IOBuffer> buffer_;
    String* text_;
};

// The source of a decoding: a read cursor over an IOBuffer, or a flat byte
// range that the caller keeps alive. A plain value handed by reference to
// every reader, so that all of them move one shared position.
class MessageInputBuffer {
public:
    // Reads the accessor's buffer from the accessor's position on.
    explicit MessageInputBuffer(const Ptr<IOBuffer::Accessor>& accessor);
    // Reads `length` bytes from `data`; the bytes must outlive the input.
    MessageInputBuffer(const char* data, int32 length);

    MessageInputBuffer(const MessageInputBuffer&) = delete;
    MessageInputBuffer& operator=(const MessageInputBuffer&) = delete;

    // Bytes not yet read: with an accessor, everything after its position.
    int32 available() const;

    // The next `n` bytes in one piece, without moving; `n` must not exceed
    // available() (asserted). Bytes that span slices of the IOBuffer are
    // copied into a scratch String first; the pointer stays valid until the
    // next view or advance.
    const char* view(int32 n);

    // Moves past `n` bytes; `n` must not exceed available() (asserted).
    void advance(int32 n);

    // The accessor read through, or null for a flat range.
    const Ptr<IOBuffer::Accessor>& accessor() const { return accessor_; }

private:
    Ptr<IOBuffer::Accessor> accessor_;
    String scratch_;
    const char* data_;
    int32 remaining_;
};

namespace codec {

// Appends one value of type T, preceded by its int32 length prefix when
// `hasLength` is true. T is one of bool, uint16, int32, uint32, int64, uint64
// and String; a String must be written with its length (asserted).
template <class T>
void serializeBasicType(const T& value, bool hasLength, MessageOutputBuffer& out);

// Reads one value of type T into `*value`, expecting it behind an int32
// length prefix when `hasLength` is true. Throws InvalidInput as described at
// the top of this file.
template <class T>
void parseBasicType(MessageInputBuffer& in, T* value, bool hasLength);

template <>
void serializeBasicType<String>(const String& value, bool hasLength, MessageOutputBuffer& out);
template <>
void parseBasicType<String>(MessageInputBuffer& in, String* value, bool hasLength);

} // namespace codec

} // namespace net
} // namespace oxlen

#endif // OXLEN_COMMON_NETWORKING_MESSAGE_CODEC_H
