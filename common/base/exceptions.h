// The system's exception family. Exception is deliberately not derived from
// std::exception: a handler for the standard class does not receive these.
// Every exception carries exactly one message; the class says what kind of
// failure it is and handlers choose by class.
//
// Internal failures carry a source-position message ("Maybe:24"), built with
// sourcePositionMessage and thrown through OXLEN_THROW. Failures caused by a
// user or a peer carry a sentence (user errors begin "ERROR: ").
#ifndef OXLEN_COMMON_BASE_EXCEPTIONS_H
#define OXLEN_COMMON_BASE_EXCEPTIONS_H

#include "common/base/string.h"

namespace oxlen {

class Exception {
public:
    explicit Exception(const String& message) : message_(message) {}
    virtual ~Exception() {}

    const String& message() const { return message_; }

private:
    String message_;
};

// A stream or file operation failed.
class IoException : public Exception {
public:
    using Exception::Exception;
};

// A network operation failed.
class NetworkException : public IoException {
public:
    using IoException::IoException;
};

// The peer closed the connection in the middle of a read.
class ConnectionClosed : public NetworkException {
public:
    using NetworkException::NetworkException;
};

// Establishing a connection or a login failed.
class ConnectionEstablishmentException : public NetworkException {
public:
    using NetworkException::NetworkException;
};

// Data from outside is malformed, or a user error.
class InvalidInput : public Exception {
public:
    using Exception::Exception;
};

// A caller passed a value that the operation refuses.
class InvalidArgument : public Exception {
public:
    using Exception::Exception;
};

// A looked-up item does not exist.
class NotPresent : public InvalidArgument {
public:
    using InvalidArgument::InvalidArgument;
};

// An offset, length or range lies outside what the object holds.
class OutOfRange : public InvalidArgument {
public:
    using InvalidArgument::InvalidArgument;
};

// An item is defined or given twice.
class Duplicate : public InvalidArgument {
public:
    using InvalidArgument::InvalidArgument;
};

// A failure inside the system that no caller caused.
class InternalException : public Exception {
public:
    using Exception::Exception;
};

// An operation was used in a state that does not allow it.
class LogicException : public InternalException {
public:
    using InternalException::InternalException;
};

// An operation that exists in the interface but has no implementation.
class NotImplemented : public LogicException {
public:
    using LogicException::LogicException;
};

// The database refused a statement, or building a query result failed.
class DatabaseException : public InternalException {
public:
    using InternalException::InternalException;
};

// A fixed capacity would be exceeded.
class ResourceException : public Exception {
public:
    using Exception::Exception;
};

// The file name of path (everything after its last '/'; the whole path when it
// has none), a colon and the decimal line: "Buffer:51".
String sourcePositionMessage(const String& path, int64 line);

} // namespace oxlen

// The one way internal failures are thrown: the unit is the source unit's name
// as a string literal ("Maybe", or "RpcHeaders.pm" where the name carries an
// extension), the line the number that identifies the throw site.
#define OXLEN_THROW(Cls, unit, line) throw Cls(::oxlen::sourcePositionMessage(unit, line))

#endif // OXLEN_COMMON_BASE_EXCEPTIONS_H
