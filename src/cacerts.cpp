// Where a handle's trust comes from, besides its options: the system's CA
// certificates, and PEM data given with set_ca_certs(), which OpenSSL adds
// to each new TLS context of the handle.
//
// A distribution builds its libcurl with the place its own system keeps CA
// certificates compiled in.  The libcurl carried inside the binary wheel
// cannot know which system it will run on, so it is built without one: the
// module looks for the system's certificates when it loads and gives them to
// every new or reset handle as its CAINFO (and PROXY_CAINFO), which the
// program may still replace, and unsetting the option gives them back.  The
// variables OpenSSL reads, SSL_CERT_FILE and SSL_CERT_DIR, name them for
// either libcurl.
#include "tovrel.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// Where the common distributions keep their bundle, most common first.
constexpr const char *system_ca_bundles[] = {
    "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Arch, Gentoo, NixOS
    "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL, CentOS, Amazon Linux
    "/etc/ssl/ca-bundle.pem",                             // openSUSE, SLES
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // RHEL and its kin
    "/etc/ssl/cert.pem",                                  // Alpine, Void
};

// Found once, at import; read by every handle's set-up afterwards.
char system_cainfo[4096];
char system_capath[4096];

// Copy an environment variable's value into `out`; false when unset, empty
// or too long to hold.
bool copy_environment(const char *name, char *out, size_t size)
{
    const char *value = std::getenv(name);
    if (value == nullptr || value[0] == '\0' || std::strlen(value) >= size)
        return false;
    std::memcpy(out, value, std::strlen(value) + 1);
    return true;
}

}  // namespace

void find_system_ca_certs()
{
    system_cainfo[0] = system_capath[0] = '\0';
    // The variables OpenSSL honours, as the interpreter's ssl module and the
    // curl tool do.
    bool file = copy_environment("SSL_CERT_FILE", system_cainfo, sizeof system_cainfo);
    bool path = copy_environment("SSL_CERT_DIR", system_capath, sizeof system_capath);
    if (file || path)
        return;
    const curl_version_info_data *info = curl_version_info(CURLVERSION_NOW);
    if (info->cainfo != nullptr || info->capath != nullptr)
        return;  // libcurl knows its system's certificates itself
    for (const char *bundle : system_ca_bundles) {
        if (access(bundle, R_OK) == 0) {
            std::memcpy(system_cainfo, bundle, std::strlen(bundle) + 1);
            return;
        }
    }
}

namespace {

// The options the system's certificates go into.
struct SystemCaSetting {
    CURLoption option;
    const char *value;  // empty: none found, libcurl's own default stands
};

constexpr SystemCaSetting system_ca_settings[] = {
    {CURLOPT_CAINFO, system_cainfo},
    {CURLOPT_PROXY_CAINFO, system_cainfo},
    {CURLOPT_CAPATH, system_capath},
    {CURLOPT_PROXY_CAPATH, system_capath},
};

}  // namespace

CURLcode set_system_ca_certs(CURL *handle)
{
    for (const SystemCaSetting &setting : system_ca_settings) {
        if (setting.value[0] == '\0')
            continue;
        CURLcode code = curl_easy_setopt(handle, setting.option, setting.value);
        if (code != CURLE_OK)
            return code;
    }
    return CURLE_OK;
}

CURLcode restore_system_ca_cert(CURL *handle, CURLoption option)
{
    for (const SystemCaSetting &setting : system_ca_settings) {
        if (setting.option == option && setting.value[0] != '\0')
            return curl_easy_setopt(handle, option, setting.value);
    }
    // None found at import: what libcurl was built to use, which a new
    // handle starts with (null when it has none).
    const curl_version_info_data *info = curl_version_info(CURLVERSION_NOW);
    bool file = option == CURLOPT_CAINFO || option == CURLOPT_PROXY_CAINFO;
    return curl_easy_setopt(handle, option, file ? info->cainfo : info->capath);
}

// ---------------------------------------------------------------------------
// PEM data given with set_ca_certs()

namespace {

// Trust given with set_ca_certs must not outlive the setting nor reach other
// handles: libcurl may cache a TLS context's certificate store for reuse,
// resume TLS sessions without verifying again, and hand a verified
// connection from its pool to another handle or to this one after a reset.
// While the data is set these options keep these values: set_ca_certs()
// sets them, and setopt refuses any other value until reset().
struct KeptOption {
    CURLoption option;
    long value;
};

constexpr KeptOption ca_certs_scope[] = {
    {CURLOPT_CA_CACHE_TIMEOUT, 0},
    {CURLOPT_SSL_SESSIONID_CACHE, 0},
    {CURLOPT_FORBID_REUSE, 1},
};

int add_ca_certs(CurlObject *self, SSL_CTX *context)
{
    PyObject *data = self->ca_certs_obj;
    Py_ssize_t length = data ? PyBytes_GET_SIZE(data) : 0;
    if (length <= 0) {
        PyErr_SetString(PyExc_ValueError, "Empty certificate data");
        return -1;
    }
    if (length >= 2147483648LL) {
        PyErr_SetString(PyExc_OverflowError, "Certificate data is too long.");
        return -1;
    }
    BIO *bio = BIO_new_mem_buf(PyBytes_AS_STRING(data), static_cast<int>(length));
    if (bio == nullptr) {
        ERR_clear_error();
        PyErr_SetString(PyExc_MemoryError, "Can't allocate buffer");
        return -1;
    }
    X509_STORE *store = SSL_CTX_get_cert_store(context);
    assert(store != nullptr);
    int loaded = 0;
    while (X509 *certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        int added = X509_STORE_add_cert(store, certificate);
        X509_free(certificate);
        if (!added) {
            unsigned long error = ERR_peek_last_error();
            if (ERR_GET_LIB(error) != ERR_LIB_X509 || ERR_GET_REASON(error) != X509_R_CERT_ALREADY_IN_HASH_TABLE)
                break;
            ERR_clear_error();
        }
        ++loaded;
    }
    BIO_free(bio);
    unsigned long last = ERR_peek_last_error();
    if (loaded > 0 && ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE) {
        ERR_clear_error();
        return 0;
    }
    const char *reason = ERR_reason_error_string(last);
    PyErr_SetString(ErrorObject, reason ? reason : "no certificate could be loaded from the CA data");
    ERR_clear_error();
    return -1;
}

CURLcode ssl_ctx_callback(CURL *, void *ssl_ctx, void *userdata)
{
    auto *self = static_cast<CurlObject *>(userdata);
    return run_trampoline(tovrel_get_thread_state_slot(self), "ssl_ctx_callback", CURLE_FAILED_INIT, [&]() -> CURLcode {
        if (add_ca_certs(self, static_cast<SSL_CTX *>(ssl_ctx)) < 0) {
            print_callback_error_if_regular_exception();
            return CURLE_FAILED_INIT;
        }
        return CURLE_OK;
    });
}

CURLcode scope_ca_certs_to_this_handle(CurlObject *self)
{
    for (const KeptOption &kept : ca_certs_scope) {
        CURLcode code = curl_easy_setopt(self->handle, kept.option, kept.value);
        if (code != CURLE_OK)
            return code;
    }
    return CURLE_OK;
}

}  // namespace

int check_ca_certs_scope(CurlObject *self, int option, long long value)
{
    if (self->ca_certs_obj == nullptr)
        return 0;
    for (const KeptOption &kept : ca_certs_scope) {
        if (kept.option == option && kept.value != value) {
            PyErr_Format(ErrorObject, "option kept at %ld by set_ca_certs() until reset()", kept.value);
            return -1;
        }
    }
    return 0;
}

PyObject *do_curl_set_ca_certs(PyObject *op, PyObject *args)
{
    auto *self = reinterpret_cast<CurlObject *>(op);
    PyObject *value;
    if (!PyArg_ParseTuple(args, "O:cadata", &value))
        return nullptr;
    // Changing the trust of a transfer that another thread is running
    // would race libcurl.
    if (check_curl_state(self, STATE_NOT_RUNNING, "set_ca_certs") < 0)
        return nullptr;
    Text text;
    if (!PyText_Check(value) || text.from(value, true) < 0) {
        if (!value_refused())
            return nullptr;
        PyErr_SetString(PyExc_TypeError,
                        "set_ca_certs argument must be a byte string or a Unicode string with ASCII code points only");
        return nullptr;
    }
    Py_XSETREF(self->ca_certs_obj, Py_NewRef(text.owner(value)));
    FreshErrorBuffer fresh(self);
    CurlCallScope busy(self);
    CURLcode code = curl_easy_setopt(self->handle, CURLOPT_SSL_CTX_FUNCTION, ssl_ctx_callback);
    if (code == CURLE_OK)
        code = curl_easy_setopt(self->handle, CURLOPT_SSL_CTX_DATA, self);
    if (code == CURLE_OK)
        code = scope_ca_certs_to_this_handle(self);
    if (code != CURLE_OK) {
        Py_CLEAR(self->ca_certs_obj);
        create_and_set_error_object(self, code);
        return nullptr;
    }
    Py_RETURN_NONE;
}
