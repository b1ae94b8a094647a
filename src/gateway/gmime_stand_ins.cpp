// Stand-ins for the parts of GMime the gateway never uses, for the build
// that links GMime in (src/gateway/CMakeLists.txt).
//
// GMime's archive holds its signing and encryption support, built on
// gpgme, and streams over GIO files. g_mime_init() registers their types,
// so linking GMime in drags them along, and with them gpgme, libassuan,
// libgpg-error, GIO, libmount, libblkid and libselinux: seven more
// libraries loaded and set up at every start, most of the start-up cost
// that linking GMime in was meant to save. The gateway only parses mail: it
// never verifies, decrypts, signs or encrypts, and never opens a GIO file,
// so none of those functions is ever called. These stand-ins satisfy the
// linker; each stops the program should one be reached after all, except
// the version check g_mime_init() makes (and ignores), which answers that
// there is no gpgme.
#include <cstdlib>

// The names are the libraries' own; the parameters are left out, as no
// caller's arguments are ever looked at.
#define QUORIMAL_UNUSED(name) \
  extern "C" [[noreturn]] void name() { std::abort(); }

extern "C" const char* gpgme_check_version_internal() { return nullptr; }

QUORIMAL_UNUSED(gpgme_data_new_from_cbs)
QUORIMAL_UNUSED(gpgme_data_release)
QUORIMAL_UNUSED(gpgme_engine_check_version)
QUORIMAL_UNUSED(gpgme_get_key)
QUORIMAL_UNUSED(gpgme_get_keylist_mode)
QUORIMAL_UNUSED(gpgme_get_protocol)
QUORIMAL_UNUSED(gpgme_key_unref)
QUORIMAL_UNUSED(gpgme_new)
QUORIMAL_UNUSED(gpgme_op_decrypt)
QUORIMAL_UNUSED(gpgme_op_decrypt_result)
QUORIMAL_UNUSED(gpgme_op_decrypt_verify)
QUORIMAL_UNUSED(gpgme_op_encrypt)
QUORIMAL_UNUSED(gpgme_op_encrypt_sign)
QUORIMAL_UNUSED(gpgme_op_export_ext)
QUORIMAL_UNUSED(gpgme_op_import)
QUORIMAL_UNUSED(gpgme_op_import_result)
QUORIMAL_UNUSED(gpgme_op_keylist_end)
QUORIMAL_UNUSED(gpgme_op_keylist_next)
QUORIMAL_UNUSED(gpgme_op_keylist_start)
QUORIMAL_UNUSED(gpgme_op_sign)
QUORIMAL_UNUSED(gpgme_op_sign_result)
QUORIMAL_UNUSED(gpgme_op_verify)
QUORIMAL_UNUSED(gpgme_op_verify_result)
QUORIMAL_UNUSED(gpgme_release)
QUORIMAL_UNUSED(gpgme_set_armor)
QUORIMAL_UNUSED(gpgme_set_ctx_flag)
QUORIMAL_UNUSED(gpgme_set_keylist_mode)
QUORIMAL_UNUSED(gpgme_set_offline)
QUORIMAL_UNUSED(gpgme_set_passphrase_cb)
QUORIMAL_UNUSED(gpgme_set_protocol)
QUORIMAL_UNUSED(gpgme_set_textmode)
QUORIMAL_UNUSED(gpgme_signers_add)
QUORIMAL_UNUSED(gpgme_signers_clear)
QUORIMAL_UNUSED(gpgme_strerror)

QUORIMAL_UNUSED(g_file_append_to)
QUORIMAL_UNUSED(g_file_get_type)
QUORIMAL_UNUSED(g_file_read)
QUORIMAL_UNUSED(g_input_stream_close)
QUORIMAL_UNUSED(g_input_stream_read)
QUORIMAL_UNUSED(g_output_stream_close)
QUORIMAL_UNUSED(g_output_stream_flush)
QUORIMAL_UNUSED(g_output_stream_write_all)
QUORIMAL_UNUSED(g_seekable_get_type)
QUORIMAL_UNUSED(g_seekable_seek)
QUORIMAL_UNUSED(g_seekable_tell)
