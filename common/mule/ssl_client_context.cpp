/*
 * Builds an immutable bundle of TLS client settings. The values are stored exactly as passed and
 * handed back through the accessors. The constructor is private, so the Ptr-returning factory is
 * the only way to create one, and every holder then shares that single object.
 */
#include "common/mule/ssl_client_context.h"

namespace oxlen {
namespace mule {

// Each argument goes to the field of the same meaning in the same order; the paths and the file
// type are not interpreted here.
Ptr<SslClientContext> SslClientContext::create(bool encryptReads, bool selfSignedPeer,
                                               const String& privateKeyPath,
                                               const String& certificatePath,
                                               const String& trustedCaDir,
                                               const String& trustedCaFile, int32 certFileType) {
    return Ptr<SslClientContext>(new SslClientContext(encryptReads, selfSignedPeer, privateKeyPath,
                                                      certificatePath, trustedCaDir, trustedCaFile,
                                                      certFileType));
}

SslClientContext::SslClientContext(bool encryptReads, bool selfSignedPeer,
                                   const String& privateKeyPath, const String& certificatePath,
                                   const String& trustedCaDir, const String& trustedCaFile,
                                   int32 certFileType)
    : encryptReads_(encryptReads),
      selfSignedPeer_(selfSignedPeer),
      privateKeyPath_(privateKeyPath),
      certificatePath_(certificatePath),
      trustedCaDir_(trustedCaDir),
      trustedCaFile_(trustedCaFile),
      certFileType_(certFileType) {}

} // namespace mule
} // namespace oxlen
