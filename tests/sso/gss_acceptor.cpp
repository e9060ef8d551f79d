/*
 * Runs the acceptor side of a GSS-API context for tests. Each accept call passes one client token
 * to gss_accept_sec_context with the default credential, keeps the handle in context_ between
 * calls, and returns any reply token. When no further token is needed, the context is marked
 * complete and the client name is recorded; the destructor deletes any context made.
 */
#include "tests/sso/gss_acceptor.h"

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_krb5.h>

namespace oxlen {
namespace test {

namespace {

// gss_display_status yields one message per call and leaves context nonzero while more remain, so
// the loop joins all of them with "; ".
std::string statusText(OM_uint32 status, int type) {
    std::string text;
    OM_uint32 context = 0;
    do {
        OM_uint32 minor = 0;
        gss_buffer_desc buffer = GSS_C_EMPTY_BUFFER;
        gss_display_status(&minor, status, type, GSS_C_NO_OID, &context, &buffer);
        if (!text.empty()) text += "; ";
        text.append(static_cast<const char*>(buffer.value), buffer.length);
        gss_release_buffer(&minor, &buffer);
    } while (context != 0);
    return text;
}

} // namespace

GssAcceptor::GssAcceptor() = default;

GssAcceptor::~GssAcceptor() {
    gss_ctx_id_t ctx = static_cast<gss_ctx_id_t>(context_);
    if (ctx != GSS_C_NO_CONTEXT) {
        OM_uint32 minor = 0;
        gss_delete_sec_context(&minor, &ctx, GSS_C_NO_BUFFER);
    }
}

bool GssAcceptor::accept(const std::string& token, std::string& reply, std::string& error) {
    reply.clear();
    gss_ctx_id_t ctx = static_cast<gss_ctx_id_t>(context_);
    gss_buffer_desc input;
    input.value = const_cast<char*>(token.data());
    input.length = token.size();
    gss_buffer_desc output = GSS_C_EMPTY_BUFFER;
    gss_name_t client = GSS_C_NO_NAME;
    OM_uint32 minor = 0;
    OM_uint32 major =
        gss_accept_sec_context(&minor, &ctx, GSS_C_NO_CREDENTIAL, &input, GSS_C_NO_CHANNEL_BINDINGS,
                               &client, nullptr, &output, nullptr, nullptr, nullptr);
    // Stored before the error check, so a handle the library set is still deleted by the
    // destructor after a failed call.
    context_ = ctx;
    OM_uint32 ignored = 0;
    if (output.length > 0) reply.assign(static_cast<const char*>(output.value), output.length);
    gss_release_buffer(&ignored, &output);
    if (GSS_ERROR(major)) {
        error = statusText(major, GSS_C_GSS_CODE) + " / " + statusText(minor, GSS_C_MECH_CODE);
        gss_release_name(&ignored, &client);
        return false;
    }
    // GSS_S_CONTINUE_NEEDED means the client must send another token; only without it is the
    // client name final.
    if (!(major & GSS_S_CONTINUE_NEEDED)) {
        complete_ = true;
        gss_buffer_desc name = GSS_C_EMPTY_BUFFER;
        if (gss_display_name(&ignored, client, &name, nullptr) == GSS_S_COMPLETE) {
            clientName_.assign(static_cast<const char*>(name.value), name.length);
        }
        gss_release_buffer(&ignored, &name);
    }
    gss_release_name(&ignored, &client);
    return true;
}

} // namespace test
} // namespace oxlen
