// The system's CA certificates, for a libcurl built without knowing where
// they are.
//
// A distribution builds its libcurl with the place its own system keeps CA
// certificates compiled in.  The libcurl carried inside the binary wheel
// cannot know which system it will run on, so it is built without one: the
// module looks for the system's certificates when it loads and gives them to
// every new or reset handle as its CAINFO (and PROXY_CAINFO), which the
// program may still replace.
#include "tovrel.h"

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
    const curl_version_info_data *info = curl_version_info(CURLVERSION_NOW);
    if (info->cainfo != nullptr || info->capath != nullptr)
        return;  // libcurl knows its system's certificates itself
    // The variables OpenSSL honours, as the interpreter's ssl module does.
    bool file = copy_environment("SSL_CERT_FILE", system_cainfo, sizeof system_cainfo);
    bool path = copy_environment("SSL_CERT_DIR", system_capath, sizeof system_capath);
    if (file || path)
        return;
    for (const char *bundle : system_ca_bundles) {
        if (access(bundle, R_OK) == 0) {
            std::memcpy(system_cainfo, bundle, std::strlen(bundle) + 1);
            return;
        }
    }
}

CURLcode set_system_ca_certs(CURL *handle)
{
    const struct {
        CURLoption option;
        const char *value;
    } settings[] = {
        {CURLOPT_CAINFO, system_cainfo},
        {CURLOPT_PROXY_CAINFO, system_cainfo},
        {CURLOPT_CAPATH, system_capath},
        {CURLOPT_PROXY_CAPATH, system_capath},
    };
    for (const auto &setting : settings) {
        if (setting.value[0] == '\0')
            continue;
        CURLcode code = curl_easy_setopt(handle, setting.option, setting.value);
        if (code != CURLE_OK)
            return code;
    }
    return CURLE_OK;
}
