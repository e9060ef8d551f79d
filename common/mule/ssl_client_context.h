// mule::SslClientContext: the TLS settings a session is created with, fixed
// at construction and shared read-only by the tool and every session made
// with them. Nothing is checked here: the files are checked at every
// connection set-up.
#ifndef OXLEN_COMMON_MULE_SSL_CLIENT_CONTEXT_H
#define OXLEN_COMMON_MULE_SSL_CLIENT_CONTEXT_H

#include "common/base/ptr.h"
#include "common/base/string.h"

namespace oxlen {
namespace mule {

class SslClientContext : public PtrInterface<SslClientContext> {
public:
    static Ptr<SslClientContext> create(bool encryptReads, bool selfSignedPeer,
                                        const String& privateKeyPath, const String& certificatePath,
                                        const String& trustedCaDir, const String& trustedCaFile,
                                        int32 certFileType);

    // Responses are read through TLS too (requests always are).
    bool encryptReads() const { return encryptReads_; }
    // A self-signed server certificate is accepted.
    bool selfSignedPeer() const { return selfSignedPeer_; }
    const String& privateKeyPath() const { return privateKeyPath_; }
    const String& certificatePath() const { return certificatePath_; }
    const String& trustedCaDir() const { return trustedCaDir_; }
    const String& trustedCaFile() const { return trustedCaFile_; }
    // Passed on unchanged (1 PEM, 2 ASN.1).
    int32 certFileType() const { return certFileType_; }

private:
    SslClientContext(bool encryptReads, bool selfSignedPeer, const String& privateKeyPath,
                     const String& certificatePath, const String& trustedCaDir,
                     const String& trustedCaFile, int32 certFileType);

    bool encryptReads_;
    bool selfSignedPeer_;
    String privateKeyPath_;
    String certificatePath_;
    String trustedCaDir_;
    String trustedCaFile_;
    int32 certFileType_;
};

} // namespace mule
} // namespace oxlen

#endif
