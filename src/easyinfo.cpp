// Transfer information: getinfo, getinfo_raw, errstr and errstr_raw.
#include "tovrel.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// The kind decides which C variable curl_easy_getinfo writes into and how that value becomes a
// Python object. DeprecatedDouble is read exactly like Double but warns first, and every Socket
// row is read through ACTIVESOCKET.
enum class InfoKind : unsigned char { Long, Double, DeprecatedDouble, Text, OffT, StringList, CertInfo, Socket };

// One row of info_codes. The number is kept as an int so that it compares directly with the int
// parsed from the Python argument.
struct InfoCode {
    int info;
    InfoKind kind;
};

// Builds a row at compile time, narrowing the CURLINFO enumerator to the int the row stores.
constexpr InfoCode info(CURLINFO code, InfoKind kind)
{
    return {code, kind};
}

// The info codes getinfo answers; any other number is refused.
constexpr auto info_codes = [] {
    using enum InfoKind;
    // The rows are grouped by kind, not by number, so their order here carries no meaning; the
    // array's length is deduced from the list.
    std::array rows = {
        info(CURLINFO_RESPONSE_CODE, Long),
        info(CURLINFO_HEADER_SIZE, Long),
        info(CURLINFO_REQUEST_SIZE, Long),
        info(CURLINFO_SSL_VERIFYRESULT, Long),
        info(CURLINFO_FILETIME, Long),
        info(CURLINFO_REDIRECT_COUNT, Long),
        info(CURLINFO_HTTP_CONNECTCODE, Long),
        info(CURLINFO_HTTPAUTH_AVAIL, Long),
        info(CURLINFO_PROXYAUTH_AVAIL, Long),
        info(CURLINFO_OS_ERRNO, Long),
        info(CURLINFO_NUM_CONNECTS, Long),
        info(CURLINFO_CONDITION_UNMET, Long),
        info(CURLINFO_RTSP_CLIENT_CSEQ, Long),
        info(CURLINFO_RTSP_SERVER_CSEQ, Long),
        info(CURLINFO_RTSP_CSEQ_RECV, Long),
        info(CURLINFO_PRIMARY_PORT, Long),
        info(CURLINFO_LOCAL_PORT, Long),
        info(CURLINFO_HTTP_VERSION, Long),
        info(CURLINFO_PROXY_SSL_VERIFYRESULT, Long),
        info(CURLINFO_USED_PROXY, Long),
        info(CURLINFO_TOTAL_TIME, Double),
        info(CURLINFO_NAMELOOKUP_TIME, Double),
        info(CURLINFO_CONNECT_TIME, Double),
        info(CURLINFO_PRETRANSFER_TIME, Double),
        info(CURLINFO_STARTTRANSFER_TIME, Double),
        info(CURLINFO_REDIRECT_TIME, Double),
        info(CURLINFO_APPCONNECT_TIME, Double),
        info(CURLINFO_SIZE_UPLOAD, DeprecatedDouble),
        info(CURLINFO_SIZE_DOWNLOAD, DeprecatedDouble),
        info(CURLINFO_SPEED_DOWNLOAD, DeprecatedDouble),
        info(CURLINFO_SPEED_UPLOAD, DeprecatedDouble),
        info(CURLINFO_CONTENT_LENGTH_DOWNLOAD, DeprecatedDouble),
        info(CURLINFO_CONTENT_LENGTH_UPLOAD, DeprecatedDouble),
        info(CURLINFO_EFFECTIVE_URL, Text),
        info(CURLINFO_CONTENT_TYPE, Text),
        info(CURLINFO_FTP_ENTRY_PATH, Text),
        info(CURLINFO_REDIRECT_URL, Text),
        info(CURLINFO_PRIMARY_IP, Text),
        info(CURLINFO_RTSP_SESSION_ID, Text),
        info(CURLINFO_LOCAL_IP, Text),
        info(CURLINFO_EFFECTIVE_METHOD, Text),
        info(CURLINFO_REFERER, Text),
        info(CURLINFO_SIZE_UPLOAD_T, OffT),
        info(CURLINFO_SIZE_DOWNLOAD_T, OffT),
        info(CURLINFO_SPEED_DOWNLOAD_T, OffT),
        info(CURLINFO_SPEED_UPLOAD_T, OffT),
        info(CURLINFO_FILETIME_T, OffT),
        info(CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, OffT),
        info(CURLINFO_CONTENT_LENGTH_UPLOAD_T, OffT),
        info(CURLINFO_TOTAL_TIME_T, OffT),
        info(CURLINFO_NAMELOOKUP_TIME_T, OffT),
        info(CURLINFO_CONNECT_TIME_T, OffT),
        info(CURLINFO_PRETRANSFER_TIME_T, OffT),
        info(CURLINFO_STARTTRANSFER_TIME_T, OffT),
        info(CURLINFO_REDIRECT_TIME_T, OffT),
        info(CURLINFO_APPCONNECT_TIME_T, OffT),
        info(CURLINFO_QUEUE_TIME_T, OffT),
        info(CURLINFO_POSTTRANSFER_TIME_T, OffT),
        info(CURLINFO_EARLYDATA_SENT_T, OffT),
        info(CURLINFO_RETRY_AFTER, OffT),
        info(CURLINFO_XFER_ID, OffT),
        info(CURLINFO_CONN_ID, OffT),
        info(CURLINFO_SSL_ENGINES, StringList),
        info(CURLINFO_COOKIELIST, StringList),
        info(CURLINFO_CERTINFO, CertInfo),
        info(CURLINFO_ACTIVESOCKET, Socket),
        info(CURLINFO_LASTSOCKET, Socket),
    };
    // Sorting by number at compile time is what lets find_info_code use a binary search, so a new
    // row may go anywhere in the list above.
    std::ranges::sort(rows, {}, &InfoCode::info);
    return rows;
}();

const InfoCode *find_info_code(int code)
{
    // lower_bound yields the first row whose number is not below code. A code lying between two
    // known numbers lands on the larger one, fails the equality test and gives nullptr.
    const auto *row = std::ranges::lower_bound(info_codes, code, {}, &InfoCode::info);
    return row != info_codes.end() && row->info == code ? row : nullptr;
}

// Sets the Python exception for the libcurl code and returns nullptr, so a caller can return its
// result directly.
PyObject *raise_info_error(CurlObject *self, CURLcode code)
{
    create_and_set_error_object(self, code);
    return nullptr;
}

// libcurl text as bytes or str (strict UTF-8).
Ref text_object(const char *text, Py_ssize_t length, bool decode)
{
    // With strict decoding, bytes that are not valid UTF-8 raise UnicodeDecodeError and the
    // returned Ref is empty.
    if (decode)
        return Ref::steal(PyUnicode_DecodeUTF8(text, length, "strict"));
    return Ref::steal(PyBytes_FromStringAndSize(text, length));
}

// One certificate entry: (key, value) split at the first ":", the whole
// text without one, None without text.
Ref certificate_entry(const char *text, bool decode)
{
    if (text == nullptr)
        return Ref::newref(Py_None);
    // Only the first colon splits: "Subject:CN=a:b" gives the pair ("Subject", "CN=a:b"), and
    // "abc" gives just "abc".
    const char *colon = std::strchr(text, ':');
    if (colon == nullptr)
        return text_object(text, static_cast<Py_ssize_t>(std::strlen(text)), decode);
    Ref key = text_object(text, colon - text, decode);
    // The value is built only if the key was, so either failure reaches the empty-Ref check below
    // with its Python error still set.
    Ref value = key ? text_object(colon + 1, static_cast<Py_ssize_t>(std::strlen(colon + 1)), decode) : Ref();
    if (!value)
        return Ref();
    // PyTuple_Pack adds its own references; the Refs then drop theirs when they go out of scope.
    return Ref::steal(PyTuple_Pack(2, key.get(), value.get()));
}

// Builds a list with one tuple per certificate, each holding that certificate's entries in list
// order. On any failure an empty Ref is returned with the error set, and the partial lists are
// dropped by their Refs.
Ref certificate_chain(const curl_certinfo *chain, bool decode)
{
    Ref certificates = Ref::steal(PyList_New(0));
    if (!certificates)
        return certificates;
    // A chain reporting zero certificates gives an empty list.
    for (int i = 0; i < chain->num_of_certs; ++i) {
        Ref entries = Ref::steal(PyList_New(0));
        if (!entries)
            return Ref();
        for (const curl_slist *item = chain->certinfo[i]; item != nullptr; item = item->next) {
            Ref entry = certificate_entry(item->data, decode);
            if (!entry || PyList_Append(entries.get(), entry.get()) < 0)
                return Ref();
        }
        // Entries are collected in a list first because their count is only known after the walk;
        // the list is then frozen into a tuple.
        Ref certificate = Ref::steal(PyList_AsTuple(entries.get()));
        if (!certificate || PyList_Append(certificates.get(), certificate.get()) < 0)
            return Ref();
    }
    return certificates;
}

// Shared by getinfo (decode true, str entries) and getinfo_raw (decode false, bytes entries). The
// chain is only read here; this function never frees it.
PyObject *query_certificate_chain(CurlObject *self, bool decode)
{
    curl_certinfo *chain = nullptr;
    FreshErrorBuffer fresh(self);
    CurlCallScope busy(self);
    CURLcode code = curl_easy_getinfo(self->handle, CURLINFO_CERTINFO, &chain);
    if (code != CURLE_OK)
        return raise_info_error(self, code);
    // When libcurl reports no chain, the result is None rather than an empty list.
    if (chain == nullptr)
        Py_RETURN_NONE;
    return certificate_chain(chain, decode).release();
}

// Turns a libcurl string list (which this call owns) into a list of bytes.
PyObject *string_list_result(curl_slist *list)
{
    // The libcurl list is freed after the walk whatever happens, because each bytes object copies
    // its string. If PyList_New fails the loop never runs, but the free still does.
    Ref items = Ref::steal(PyList_New(0));
    for (const curl_slist *item = list; items && item != nullptr; item = item->next) {
        // An entry with null data becomes None, so positions still match the libcurl list.
        Ref entry = item->data ? Ref::steal(PyBytes_FromString(item->data)) : Ref::newref(Py_None);
        // A failed entry resets items. That ends the loop through its condition and makes the
        // release below return nullptr with the error set.
        if (!entry || PyList_Append(items.get(), entry.get()) < 0)
            items.reset();
    }
    curl_slist_free_all(list);
    return items.release();
}

// libcurl's answer for an info code, starting from `value`, converted by
// `convert`; the error libcurl gives raised.
template <typename T, typename Convert>
PyObject *query(CurlObject *self, int info, T value, Convert convert)
{
    // value starts as the caller's default and is passed by address, so T must be the type libcurl
    // writes for this info. convert runs only when libcurl reports success; for example, Long rows
    // start at -1L and end as a Python int.
    CURLcode code = curl_easy_getinfo(self->handle, static_cast<CURLINFO>(info), &value);
    if (code != CURLE_OK)
        return raise_info_error(self, code);
    return convert(value);
}

// A null string from libcurl becomes None. Otherwise the bytes are copied up to the first NUL.
PyObject *bytes_or_none(const char *text)
{
    if (text == nullptr)
        Py_RETURN_NONE;
    return PyBytes_FromString(text);
}

// Checks the object's state, then looks the code up; unknown codes raise ValueError. The row is
// stored in kind_out before querying, so do_curl_getinfo can convert the raw result by kind.
PyObject *do_curl_getinfo_raw_impl(CurlObject *self, int option, const InfoCode **kind_out)
{
    if (check_curl_state(self, STATE_NEED_HANDLE | STATE_NOT_RUNNING, "getinfo") < 0)
        return nullptr;
    const InfoCode *row = find_info_code(option);
    if (row == nullptr) {
        PyErr_SetString(PyExc_ValueError, "invalid argument to getinfo");
        return nullptr;
    }
    *kind_out = row;
    FreshErrorBuffer fresh(self);
    CurlCallScope busy(self);
    switch (row->kind) {
    case InfoKind::Long:
        return query(self, option, -1L, PyLong_FromLong);
    case InfoKind::DeprecatedDouble:
        // Warning filters can turn the DeprecationWarning into an exception; nullptr is then
        // returned without asking libcurl.
        if (PyErr_WarnEx(PyExc_DeprecationWarning, "getinfo option is deprecated", 1) < 0)
            return nullptr;
        [[fallthrough]];
    case InfoKind::Double:
        return query(self, option, 0.0, PyFloat_FromDouble);
    case InfoKind::Text:
        return query(self, option, static_cast<const char *>(nullptr), bytes_or_none);
    case InfoKind::OffT:
        return query(self, option, curl_off_t{0}, PyLong_FromLongLong);
    case InfoKind::StringList:
        return query(self, option, static_cast<curl_slist *>(nullptr), string_list_result);
    case InfoKind::CertInfo:
        // The raw path always gives bytes entries; getinfo handles CERTINFO itself before reaching
        // here.
        return query_certificate_chain(self, false);
    case InfoKind::Socket:
        // LASTSOCKET is answered from ACTIVESOCKET, which is right for
        // every socket size.
        return query(self, CURLINFO_ACTIVESOCKET, curl_socket_t{CURL_SOCKET_BAD}, PyLong_FromCurlSocket);
    }
    // Reached only if the kind holds none of the enumerators handled above.
    return nullptr;
}

// Turns a list made by string_list_result into a list of str, decoding each item strictly with the
// default encoding. SET_ITEM takes over each new reference in the pre-sized list, and a failure
// drops the partly filled list through its Ref.
PyObject *decode_string_list(PyObject *list)
{
    Py_ssize_t count = PyList_GET_SIZE(list);
    Ref decoded = Ref::steal(PyList_New(count));
    if (!decoded)
        return nullptr;
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject *item = PyUnicode_FromEncodedObject(PyList_GET_ITEM(list, i), nullptr, "strict");
        if (item == nullptr)
            return nullptr;
        PyList_SET_ITEM(decoded.get(), i, item);
    }
    return decoded.release();
}

}  // namespace

// Keyword arguments are refused. A single argument is tried first with exact_int_argument, and
// parse_positional with the "i" format handles everything that path does not accept.
PyObject *do_curl_getinfo_raw(PyObject *op, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames)
{
    if (!no_keywords(kwnames, "getinfo_raw"))
        return nullptr;
    int option;
    if (!(nargs == 1 && exact_int_argument(args[0], &option)) &&
        !parse_positional(args, nargs, "i:getinfo_raw", &option))
        return nullptr;
    const InfoCode *row = nullptr;
    return do_curl_getinfo_raw_impl(reinterpret_cast<CurlObject *>(op), option, &row);
}

// Runs the same query as getinfo_raw but returns text as str. Text results are decoded unless
// None, string lists are decoded item by item, and other kinds pass through unchanged.
PyObject *do_curl_getinfo(PyObject *op, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames)
{
    if (!no_keywords(kwnames, "getinfo"))
        return nullptr;
    auto *self = reinterpret_cast<CurlObject *>(op);
    int option;
    if (!(nargs == 1 && exact_int_argument(args[0], &option)) && !parse_positional(args, nargs, "i:getinfo", &option))
        return nullptr;
    // CERTINFO bypasses the raw implementation so that the chain is built with str entries
    // directly, which is why the state check is repeated here.
    if (option == CURLINFO_CERTINFO) {
        if (check_curl_state(self, STATE_NEED_HANDLE | STATE_NOT_RUNNING, "getinfo") < 0)
            return nullptr;
        return query_certificate_chain(self, true);
    }
    const InfoCode *row = nullptr;
    Ref raw = Ref::steal(do_curl_getinfo_raw_impl(self, option, &row));
    if (!raw)
        return nullptr;
    // A None result passes through unchanged, since only text that is present gets decoded.
    if (row->kind == InfoKind::Text && raw.get() != Py_None)
        return PyUnicode_FromEncodedObject(raw.get(), nullptr, "strict");
    if (row->kind == InfoKind::StringList)
        return decode_string_list(raw.get());
    return raw.release();
}

PyObject *do_curl_errstr(PyObject *op, PyObject *)
{
    auto *self = reinterpret_cast<CurlObject *>(op);
    if (check_curl_state(self, STATE_NEED_HANDLE | STATE_NOT_RUNNING, "errstr") < 0)
        return nullptr;
    // Writing a NUL at index CURL_ERROR_SIZE keeps strlen inside the buffer even when libcurl
    // filled all of it, so the field needs CURL_ERROR_SIZE + 1 bytes. A message that is not valid
    // UTF-8 raises instead of returning.
    self->error[CURL_ERROR_SIZE] = '\0';
    return PyUnicode_DecodeUTF8(self->error, static_cast<Py_ssize_t>(std::strlen(self->error)), "strict");
}

PyObject *do_curl_errstr_raw(PyObject *op, PyObject *)
{
    auto *self = reinterpret_cast<CurlObject *>(op);
    if (check_curl_state(self, STATE_NEED_HANDLE | STATE_NOT_RUNNING, "errstr") < 0)
        return nullptr;
    // Uses the same terminator as errstr, but the bytes are returned undecoded.
    self->error[CURL_ERROR_SIZE] = '\0';
    return PyBytes_FromString(self->error);
}
