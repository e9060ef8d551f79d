// Helpers of the session's end-to-end tests: a session to a node, the
// error-information facts, and a COPY OUT read through the session compared
// with psql.
#ifndef OXLEN_TESTS_E2E_SESSION_E2E_UTIL_H
#define OXLEN_TESTS_E2E_SESSION_E2E_UTIL_H

#include <string>

#include <gtest/gtest.h>

#include "common/mule/mule_interface.h"
#include "tests/e2e/node_session_util.h"

namespace oxlen {
namespace e2e {

inline std::string messageOf(const Ptr<const queen::ClientsErrorInfo>& info) {
    return info && info->errState() ? std::string(info->errState()->errorMsg()) : "";
}
inline std::string stateOf(const Ptr<const queen::ClientsErrorInfo>& info) {
    return info && info->errState() ? std::string(info->errState()->sqlStateCode()) : "";
}

inline Ptr<mule::MuleInterface> newSession(const std::string& address, uint16_t port,
                                           Ptr<mule::SslClientContext> ssl = nullptr,
                                           bool token = false) {
    Ptr<mule::MuleInterface> session =
        mule::MuleInterface::create(String(address), port, ssl, nullptr, token, nullptr);
    // A hang guard for the login; statements are never bounded.
    session->timeoutSecsIs(30);
    return session;
}

// Reads a COPY OUT that execute has opened, to its end; `result` gets the
// last getCopyData value (-1 end, -2 server failure).
inline std::string readSessionCopy(mule::MuleInterface& session, int32& result) {
    Ptr<mule::CopyBuffer> buffer = mule::CopyBuffer::create();
    std::string data;
    while ((result = session.getCopyData(buffer)) > 0) {
        data.append(reinterpret_cast<const char*>(buffer->data()), static_cast<size_t>(result));
    }
    return data;
}

// execute + getCopyData + fetch(0) through the session; bytes equal psql's.
inline void sessionCopyMatchesPsql(mule::MuleInterface& session, const std::string& statement,
                                   const std::string& rows) {
    SCOPED_TRACE(statement);
    Ptr<const queen::ClientsErrorInfo> exec = session.execute(String(statement));
    ASSERT_FALSE(mule::MuleInterface::hasError(exec)) << messageOf(exec);
    int32 end = 0;
    const std::string data = readSessionCopy(session, end);
    EXPECT_EQ(end, -1);
    const std::string expected = psqlCopy(statement);
    EXPECT_EQ(data.size(), expected.size());
    EXPECT_TRUE(data == expected) << "COPY data differ from psql's output";
    mule::FetchResult outcome = session.fetch(0);
    ASSERT_TRUE(outcome.response);
    EXPECT_FALSE(mule::MuleInterface::hasError(outcome.response->errInfo()));
    EXPECT_EQ(std::string(outcome.response->commandStatus()), "COPY " + rows);
}

} // namespace e2e
} // namespace oxlen

#endif
