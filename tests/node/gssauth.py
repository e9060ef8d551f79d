"""Server side of the single-sign-on login: a Kerberos GSS-API acceptor over
MIT Kerberos's libgssapi_krb5.so.2 through ctypes (standard library only).

The service keys come from the keytab last registered (register_keytab(),
or an Acceptor made with a keytab; the setting is process-wide), or else
from the library's default ($KRB5_KTNAME). Any service principal of the
keytab is accepted, so a node answers for "trelvane/<host>" whatever host
name the client used, as long as the keytab holds that principal.
"""

import ctypes
import threading

GSS_S_CONTINUE_NEEDED = 1
GSS_C_GSS_CODE = 1
GSS_C_MECH_CODE = 2
_ERROR_MASK = 0xFFFF0000  # calling and routine error fields


class GssError(Exception):
    pass


class _Buffer(ctypes.Structure):
    _fields_ = [("length", ctypes.c_size_t), ("value", ctypes.c_void_p)]


_lib = None
_lib_lock = threading.Lock()


def _library():
    global _lib
    with _lib_lock:
        if _lib is None:
            lib = ctypes.CDLL("libgssapi_krb5.so.2")
            u32p = ctypes.POINTER(ctypes.c_uint32)
            vpp = ctypes.POINTER(ctypes.c_void_p)
            bufp = ctypes.POINTER(_Buffer)
            lib.gss_accept_sec_context.restype = ctypes.c_uint32
            lib.gss_accept_sec_context.argtypes = [
                u32p, vpp, ctypes.c_void_p, bufp, ctypes.c_void_p, vpp, vpp, bufp, u32p, u32p, vpp]
            lib.gss_display_status.restype = ctypes.c_uint32
            lib.gss_display_status.argtypes = [
                u32p, ctypes.c_uint32, ctypes.c_int, ctypes.c_void_p, u32p, bufp]
            lib.gss_display_name.restype = ctypes.c_uint32
            lib.gss_display_name.argtypes = [u32p, ctypes.c_void_p, bufp, vpp]
            lib.gss_release_buffer.restype = ctypes.c_uint32
            lib.gss_release_buffer.argtypes = [u32p, bufp]
            lib.gss_release_name.restype = ctypes.c_uint32
            lib.gss_release_name.argtypes = [u32p, vpp]
            lib.gss_delete_sec_context.restype = ctypes.c_uint32
            lib.gss_delete_sec_context.argtypes = [u32p, vpp, bufp]
            lib.krb5_gss_register_acceptor_identity.restype = ctypes.c_uint32
            lib.krb5_gss_register_acceptor_identity.argtypes = [ctypes.c_char_p]
            _lib = lib
        return _lib


def _take(lib, buffer):
    """The bytes of a buffer the library allocated, which is then released."""
    data = ctypes.string_at(buffer.value, buffer.length) if buffer.length else b""
    minor = ctypes.c_uint32(0)
    lib.gss_release_buffer(ctypes.byref(minor), ctypes.byref(buffer))
    return data


def _status_text(lib, status, kind):
    parts = []
    context = ctypes.c_uint32(0)
    while True:
        minor = ctypes.c_uint32(0)
        buffer = _Buffer(0, None)
        lib.gss_display_status(ctypes.byref(minor), status, kind, None,
                               ctypes.byref(context), ctypes.byref(buffer))
        parts.append(_take(lib, buffer).decode("utf-8", "replace"))
        if context.value == 0:
            return "; ".join(parts)


def register_keytab(path):
    """Takes the service keys from `path` for every acceptor of the process."""
    lib = _library()
    if lib.krb5_gss_register_acceptor_identity(path.encode()) != 0:
        raise GssError("cannot use keytab %s" % path)


class Acceptor:
    """One server context: step() with each client token until complete."""

    def __init__(self, keytab=None):
        self._lib = _library()
        if keytab:
            register_keytab(keytab)
        self._context = ctypes.c_void_p(None)
        self.complete = False
        self.client_name = None

    def step(self, token):
        """Accepts one client token; returns the reply token (b"" when none).
        Raises GssError with the library's text when the token is refused."""
        if not token:
            # The library would answer with a server-initiated SPNEGO offer;
            # a client of this protocol always sends the first token.
            raise GssError("empty token")
        lib = self._lib
        data = ctypes.create_string_buffer(bytes(token), len(token))
        input_buffer = _Buffer(len(token), ctypes.cast(data, ctypes.c_void_p))
        output = _Buffer(0, None)
        name = ctypes.c_void_p(None)
        minor = ctypes.c_uint32(0)
        major = lib.gss_accept_sec_context(
            ctypes.byref(minor), ctypes.byref(self._context), None, ctypes.byref(input_buffer),
            None, ctypes.byref(name), None, ctypes.byref(output), None, None, None)
        reply = _take(lib, output)
        try:
            if major & _ERROR_MASK:
                raise GssError("%s (%s)" % (_status_text(lib, major, GSS_C_GSS_CODE),
                                            _status_text(lib, minor.value, GSS_C_MECH_CODE)))
            if not major & GSS_S_CONTINUE_NEEDED:
                self.complete = True
                shown = _Buffer(0, None)
                ignored = ctypes.c_uint32(0)
                if lib.gss_display_name(ctypes.byref(ignored), name, ctypes.byref(shown), None) == 0:
                    self.client_name = _take(lib, shown).decode("utf-8", "replace")
        finally:
            if name.value:
                ignored = ctypes.c_uint32(0)
                lib.gss_release_name(ctypes.byref(ignored), ctypes.byref(name))
        return reply

    def __del__(self):
        self.close()

    def close(self):
        if self._context.value:
            minor = ctypes.c_uint32(0)
            self._lib.gss_delete_sec_context(ctypes.byref(minor), ctypes.byref(self._context), None)
        self._context = ctypes.c_void_p(None)
