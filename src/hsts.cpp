// The HSTS cache callbacks: libcurl's entries handed to a Python callable
// as HstsEntry and HstsIndex tuples, and entries read from one.
#include "tovrel.h"

#include <cstring>

namespace {

// libcurl's expiry text as an aware datetime, or None for no expiry.
Ref hsts_expiry(const char *expire)
{
    // An empty text or the word unlimited both mean no expiry, so the callable is given None
    // rather than a datetime.
    if (expire[0] == '\0' || strcmp(expire, "unlimited") == 0)
        return Ref::newref(Py_None);
    char stamp[32];
    // Appending +0000 lets the %z in the strptime format read the stamp as UTC, so the result is
    // an aware datetime and not a naive one.
    int length = PyOS_snprintf(stamp, sizeof stamp, "%s+0000", expire);
    // A negative length, or one that fills all 32 bytes, means the text was cut short, so it is
    // refused rather than parsed in part.
    if (length < 0 || length >= static_cast<int>(sizeof stamp)) {
        PyErr_Format(ErrorObject, "libcurl returned an unparsable HSTS expire stamp: %s", expire);
        return Ref();
    }
    // A stamp that does not match the format leaves strptime's exception set and returns an empty
    // Ref.
    return Ref::steal(PyObject_CallMethod(datetime_type, "strptime", "ss", stamp, "%Y%m%d %H:%M:%S%z"));
}

}  // namespace

CURLSTScode hstswrite_callback(CURL *, struct curl_hstsentry *entry, struct curl_index *index, void *userdata)
{
    return run_trampoline(userdata, &CurlObject::hstswritefunction, "hstswrite_callback", CURLSTS_FAIL,
                          [&](CurlObject *, PyObject *callable) -> CURLSTScode {
        // Each object below is built only if the one before it was, so the first failure leaves
        // its exception set and falls through to the single check on result.
        Ref expire = hsts_expiry(entry->expire);
        Ref described = expire ? Ref::steal(PyObject_CallFunction(hsts_entry_type, "y#OO", entry->name,
                                                                  static_cast<Py_ssize_t>(entry->namelen), expire.get(),
                                                                  entry->includeSubDomains ? Py_True : Py_False))
                               : Ref();
        Ref position =
            described ? Ref::steal(PyObject_CallFunction(hsts_index_type, "nn", static_cast<Py_ssize_t>(index->index),
                                                         static_cast<Py_ssize_t>(index->total)))
                      : Ref();
        Ref result =
            position ? Ref::steal(PyObject_CallFunction(callable, "OO", described.get(), position.get())) : Ref();
        if (!result) {
            print_callback_error_if_regular_exception();
            return CURLSTS_FAIL;
        }
        // A None return counts as success, so the callable need not return anything.
        if (result.get() == Py_None)
            return CURLSTS_OK;
        int code;
        // A failed conversion is printed only when it left an exception set.
        if (callback_return_value_to_int(result.get(), "hstswrite", &code) < 0) {
            if (PyErr_Occurred())
                print_callback_error_if_regular_exception();
            return CURLSTS_FAIL;
        }
        // The unsigned cast turns negative codes into huge values, so one comparison refuses both
        // codes below zero and codes above CURLSTS_FAIL; for example, -1 becomes UINT_MAX.
        if (static_cast<unsigned int>(code) > CURLSTS_FAIL) {
            report_callback_error("hstswrite callback returned an invalid CURLSTScode");
            return CURLSTS_FAIL;
        }
        return static_cast<CURLSTScode>(code);
    });
}

namespace {

// Write an expiry into libcurl's 18-character field ("" for none).
int store_hsts_expiry(PyObject *expire, char *field, size_t size)
{
    // None is stored as an empty string, which hsts_expiry reads back as no expiry.
    if (expire == Py_None) {
        field[0] = '\0';
        return 0;
    }
    if (!PyObject_TypeCheck(expire, reinterpret_cast<PyTypeObject *>(datetime_type))) {
        PyErr_SetString(ErrorObject, "hstsread callback: expire must be a datetime or None");
        return -1;
    }
    Ref tzinfo = Ref::steal(PyObject_GetAttrString(expire, "tzinfo"));
    if (!tzinfo)
        return -1;
    // A naive datetime is taken to be UTC already, while an aware one is converted to UTC first,
    // so its digits match the +0000 that hsts_expiry appends.
    Ref in_utc = tzinfo.get() == Py_None ? Ref::newref(expire)
                                         : Ref::steal(PyObject_CallMethod(expire, "astimezone", "O", utc_tz));
    if (!in_utc)
        return -1;
    Ref text = Ref::steal(PyObject_CallMethod(in_utc.get(), "strftime", "s", "%Y%m%d %H:%M:%S"));
    if (!text)
        return -1;
    Py_ssize_t length;
    const char *utf8 = PyUnicode_AsUTF8AndSize(text.get(), &length);
    if (utf8 == nullptr)
        return -1;
    // The length must leave one byte for the terminating NUL, which memcpy copies along with the
    // text.
    if (static_cast<size_t>(length) >= size) {
        PyErr_SetString(ErrorObject, "hstsread callback: formatted expire does not fit in libcurl's buffer");
        return -1;
    }
    memcpy(field, utf8, static_cast<size_t>(length) + 1);
    return 0;
}

// Fill libcurl's entry from (host, expire, include_subdomains).
int store_hsts_entry(PyObject *entry, struct curl_hstsentry *target)
{
    // The entry has exactly three items, checked by hstsread_callback before this is called.
    PyObject *host = PyTuple_GET_ITEM(entry, 0);
    if (!PyText_Check(host)) {
        PyErr_SetString(PyExc_TypeError, "hstsread callback: host must be bytes or an ASCII str");
        return -1;
    }
    // libcurl takes the host up to its first NUL: a NUL inside is refused
    Text name;
    if (name.from(host, false) < 0)
        return -1;
    Py_ssize_t length = name.length();
    // namelen comes in as libcurl's limit for the host and goes out as the host's actual length.
    if (static_cast<size_t>(length) > target->namelen) {
        PyErr_Format(ErrorObject, "hstsread callback: host length %zd exceeds libcurl maximum %zu", length,
                     target->namelen);
        return -1;
    }
    // The expiry and the flag are checked before the name is written, so a failure in either
    // leaves the name and namelen unchanged.
    if (store_hsts_expiry(PyTuple_GET_ITEM(entry, 1), target->expire, sizeof target->expire) < 0)
        return -1;
    int subdomains = PyObject_IsTrue(PyTuple_GET_ITEM(entry, 2));
    if (subdomains < 0)
        return -1;
    memcpy(target->name, name.data(), static_cast<size_t>(length));
    target->name[length] = '\0';
    target->namelen = static_cast<size_t>(length);
    target->includeSubDomains = subdomains ? 1 : 0;
    return 0;
}

}  // namespace

CURLSTScode hstsread_callback(CURL *, struct curl_hstsentry *entry, void *userdata)
{
    return run_trampoline(userdata, &CurlObject::hstsreadfunction, "hstsread_callback", CURLSTS_FAIL,
                          [&](CurlObject *, PyObject *callable) -> CURLSTScode {
        // The callable takes no arguments and gives one entry per call.
        Ref result = Ref::steal(PyObject_CallNoArgs(callable));
        if (!result) {
            print_callback_error_if_regular_exception();
            return CURLSTS_FAIL;
        }
        // A None return ends the reading, and CURLSTS_DONE tells libcurl there are no more
        // entries.
        if (result.get() == Py_None)
            return CURLSTS_DONE;
        if (!PyTuple_Check(result.get()) || PyTuple_GET_SIZE(result.get()) != 3) {
            report_callback_error("hstsread callback must return None or a 3-tuple (host, expire, include_subdomains)");
            return CURLSTS_FAIL;
        }
        if (store_hsts_entry(result.get(), entry) < 0) {
            print_callback_error_if_regular_exception();
            return CURLSTS_FAIL;
        }
        return CURLSTS_OK;
    });
}
