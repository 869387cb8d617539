// Setting options on a Curl object: the dispatcher, the conversion of each
// kind of value, unsetting, and the holders that keep alive the memory
// libcurl points into.
#include "tovrel.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace {

// `use_memoryview` as passed to setopt: not given, False or True.
constexpr int MEMORYVIEW_NOT_GIVEN = -1;

// Raises TypeError and returns nullptr. The int-returning helpers below call it for the exception
// and return -1 themselves.
PyObject *invalid_arguments(const char *message)
{
    PyErr_SetString(PyExc_TypeError, message);
    return nullptr;
}

// Sets the Python exception for the libcurl code and returns nullptr, so a caller can return it
// directly.
PyObject *raise_curl_error(CurlObject *self, CURLcode code)
{
    create_and_set_error_object(self, code);
    return nullptr;
}

// libcurl numbers options as a type base (0, 10000, 20000, 30000 or 40000) plus an index, so this
// accepts indexes up to 328 under each base. For example, 10002 passes, 20400 and 0 are refused,
// and so is anything above 40328.
bool option_number_is_valid(int option)
{
    return option >= 1 && option <= 40328 && option % 10000 <= 328;
}

// ---------------------------------------------------------------------------
// the option table

constexpr OptionRow text(CURLoption option, Unset unset = Unset::Refused, const char *deprecation = nullptr)
{
    // unsetopt refuses Text rows unless an unset mode is given.
    return {.option = option, .kind = OptionKind::Text, .unset = unset, .deprecation = deprecation};
}

// Callback rows always unset by releasing the callable. Rows that also need unset_data or
// memoryview are written out in full in the table instead.
constexpr OptionRow callback(CURLoption option, PyObject *CurlObject::*field, CURLoption data_option,
                             CURLcode (*install)(CURL *, CURLoption), const char *deprecation = nullptr)
{
    return {.option = option,
            .kind = OptionKind::Callback,
            .unset = Unset::Release,
            .callable = field,
            .install = install,
            .data_option = data_option,
            .deprecation = deprecation};
}

constexpr OptionRow list(CURLoption option, CurlSlistObject *CurlObject::*field)
{
    return {.option = option, .kind = OptionKind::List, .unset = Unset::Release, .list = field};
}

// Each instantiation is a separate function with one common signature, so a row can hold it as a
// plain function pointer. It returns libcurl's code for installing that trampoline.
template <auto Trampoline>
CURLcode install(CURL *handle, CURLoption option)
{
    return curl_easy_setopt(handle, option, Trampoline);
}

// One message shared by the deprecated text rows that have no option-specific advice.
constexpr const char setopt_deprecation[] = "setopt option is deprecated";

// Every easy option that takes more than an integer, or that can be unset.
// An integer is passed to libcurl for any option whose number is in the
// long or off_t range, with or without a row here: options newer than the
// module's constants can be set by number.
//
// The callbacks come first, in the order a Curl releases their callables.
constexpr OptionRow option_table[] = {
    {.option = CURLOPT_WRITEFUNCTION,
     .kind = OptionKind::Callback,
     .unset = Unset::Release,
     .callable = &CurlObject::writefunction,
     .install = install<write_callback>,
     .data_option = CURLOPT_WRITEDATA,
     .unset_data = &stdout,  // without a callable libcurl writes to stdout
     .memoryview = &CurlObject::writefunction_memoryview},
    {.option = CURLOPT_HEADERFUNCTION,
     .kind = OptionKind::Callback,
     .unset = Unset::Release,
     .callable = &CurlObject::headerfunction,
     .install = install<header_callback>,
     .data_option = CURLOPT_HEADERDATA,
     .memoryview = &CurlObject::headerfunction_memoryview},
    {.option = CURLOPT_READFUNCTION,
     .kind = OptionKind::Callback,
     .unset = Unset::Release,
     .callable = &CurlObject::readfunction,
     .install = install<read_callback>,
     .data_option = CURLOPT_READDATA,
     .unset_data = &stdin},  // without a callable libcurl reads from stdin
    callback(CURLOPT_PROGRESSFUNCTION, &CurlObject::progressfunction, CURLOPT_PROGRESSDATA, install<progress_callback>,
             "PROGRESSFUNCTION is deprecated; use XFERINFOFUNCTION"),
    callback(CURLOPT_XFERINFOFUNCTION, &CurlObject::xferinfofunction, CURLOPT_XFERINFODATA, install<xferinfo_callback>),
    callback(CURLOPT_DEBUGFUNCTION, &CurlObject::debugfunction, CURLOPT_DEBUGDATA, install<debug_callback>),
    callback(CURLOPT_IOCTLFUNCTION, &CurlObject::ioctlfunction, CURLOPT_IOCTLDATA, install<ioctl_callback>,
             "IOCTLFUNCTION is deprecated; use SEEKFUNCTION"),
    callback(CURLOPT_SEEKFUNCTION, &CurlObject::seekfunction, CURLOPT_SEEKDATA, install<seek_callback>),
    callback(CURLOPT_OPENSOCKETFUNCTION, &CurlObject::opensocketfunction, CURLOPT_OPENSOCKETDATA,
             install<opensocket_callback>),
    callback(CURLOPT_CLOSESOCKETFUNCTION, &CurlObject::closesocketfunction, CURLOPT_CLOSESOCKETDATA,
             install<closesocket_callback>),
    callback(CURLOPT_SOCKOPTFUNCTION, &CurlObject::sockoptfunction, CURLOPT_SOCKOPTDATA, install<sockopt_cb>),
    callback(CURLOPT_SSH_KEYFUNCTION, &CurlObject::ssh_keyfunction, CURLOPT_SSH_KEYDATA, install<ssh_key_cb>),
    callback(CURLOPT_PREREQFUNCTION, &CurlObject::prereqfunction, CURLOPT_PREREQDATA, install<prereq_callback>),
    callback(CURLOPT_FNMATCH_FUNCTION, &CurlObject::fnmatch_function, CURLOPT_FNMATCH_DATA, install<fnmatch_callback>),
    callback(CURLOPT_RESOLVER_START_FUNCTION, &CurlObject::resolver_start_function, CURLOPT_RESOLVER_START_DATA,
             install<resolver_start_callback>),
    callback(CURLOPT_TRAILERFUNCTION, &CurlObject::trailerfunction, CURLOPT_TRAILERDATA, install<trailer_callback>),
    callback(CURLOPT_HSTSREADFUNCTION, &CurlObject::hstsreadfunction, CURLOPT_HSTSREADDATA, install<hstsread_callback>),
    callback(CURLOPT_HSTSWRITEFUNCTION, &CurlObject::hstswritefunction, CURLOPT_HSTSWRITEDATA,
             install<hstswrite_callback>),

    // File objects: their method is called back through the callback whose
    // user data the option is.  Unsetting the header file drops the header
    // callable with it: leaving the trampoline installed without its data
    // would fail every later transfer.
    {.option = CURLOPT_WRITEDATA, .kind = OptionKind::File, .method = "write"},
    {.option = CURLOPT_READDATA, .kind = OptionKind::File, .method = "read"},
    {.option = CURLOPT_HEADERDATA, .kind = OptionKind::File, .unset = Unset::Release, .method = "write"},

    // String lists, in the order a Curl releases them.
    list(CURLOPT_HTTPHEADER, &CurlObject::httpheader),
    list(CURLOPT_PROXYHEADER, &CurlObject::proxyheader),
    list(CURLOPT_HTTP200ALIASES, &CurlObject::http200aliases),
    list(CURLOPT_QUOTE, &CurlObject::quote),
    list(CURLOPT_POSTQUOTE, &CurlObject::postquote),
    list(CURLOPT_PREQUOTE, &CurlObject::prequote),
    list(CURLOPT_TELNETOPTIONS, &CurlObject::telnetoptions),
    list(CURLOPT_RESOLVE, &CurlObject::resolve),
    list(CURLOPT_MAIL_RCPT, &CurlObject::mail_rcpt),
    list(CURLOPT_CONNECT_TO, &CurlObject::connect_to),

    {.option = CURLOPT_HTTPPOST,
     .kind = OptionKind::Form,
     .unset = Unset::Release,
     .deprecation = "HTTPPOST is deprecated; use MIMEPOST"},
    {.option = CURLOPT_MIMEPOST, .kind = OptionKind::Mime, .unset = Unset::Release},
    {.option = CURLOPT_SHARE, .kind = OptionKind::Share, .unset = Unset::Release},

    // Integers that can be unset.  The module's INFILESIZE is the large-file
    // variant, which cannot.
    {.option = CURLOPT_INFILESIZE, .kind = OptionKind::Number, .unset = Unset::MinusOne},
    {.option = CURLOPT_CERTINFO, .kind = OptionKind::Number, .unset = Unset::Zero},

    // Text, which libcurl copies.
    text(CURLOPT_URL),
    text(CURLOPT_PROXY, Unset::Null),
    text(CURLOPT_USERPWD, Unset::Null),
    text(CURLOPT_PROXYUSERPWD, Unset::Null),
    text(CURLOPT_RANGE, Unset::Null),
    text(CURLOPT_REFERER),
    text(CURLOPT_FTPPORT, Unset::Null),
    text(CURLOPT_USERAGENT),
    text(CURLOPT_COOKIE, Unset::Null),
    text(CURLOPT_SSLCERT),
    text(CURLOPT_KEYPASSWD),
    text(CURLOPT_COOKIEFILE),
    text(CURLOPT_CUSTOMREQUEST, Unset::Null),
    text(CURLOPT_INTERFACE),
    text(CURLOPT_CAINFO, Unset::SystemCa),
    text(CURLOPT_COOKIEJAR, Unset::Null),
    text(CURLOPT_SSL_CIPHER_LIST, Unset::Null),
    text(CURLOPT_SSLCERTTYPE),
    text(CURLOPT_SSLKEY),
    text(CURLOPT_SSLKEYTYPE),
    text(CURLOPT_SSLENGINE),
    text(CURLOPT_CAPATH, Unset::SystemCa),
    text(CURLOPT_ACCEPT_ENCODING, Unset::Null),
    text(CURLOPT_NETRC_FILE),
    text(CURLOPT_COOKIELIST),
    text(CURLOPT_FTP_ALTERNATIVE_TO_USER),
    text(CURLOPT_SSH_PUBLIC_KEYFILE),
    text(CURLOPT_SSH_PRIVATE_KEYFILE),
    text(CURLOPT_SSH_HOST_PUBLIC_KEY_MD5),
    text(CURLOPT_CRLFILE),
    text(CURLOPT_ISSUERCERT),
    text(CURLOPT_USERNAME, Unset::Null),
    text(CURLOPT_PASSWORD, Unset::Null),
    text(CURLOPT_PROXYUSERNAME, Unset::Null),
    text(CURLOPT_PROXYPASSWORD, Unset::Null),
    text(CURLOPT_NOPROXY),
    text(CURLOPT_SSH_KNOWNHOSTS),
    text(CURLOPT_MAIL_FROM),
    text(CURLOPT_RTSP_SESSION_ID),
    text(CURLOPT_RTSP_STREAM_URI),
    text(CURLOPT_RTSP_TRANSPORT),
    text(CURLOPT_TLSAUTH_USERNAME),
    text(CURLOPT_TLSAUTH_PASSWORD),
    text(CURLOPT_TLSAUTH_TYPE),
    text(CURLOPT_DNS_SERVERS),
    text(CURLOPT_MAIL_AUTH),
    text(CURLOPT_XOAUTH2_BEARER),
    text(CURLOPT_LOGIN_OPTIONS),
    text(CURLOPT_PINNEDPUBLICKEY),
    text(CURLOPT_UNIX_SOCKET_PATH),
    text(CURLOPT_PROXY_SERVICE_NAME, Unset::Null),
    text(CURLOPT_SERVICE_NAME, Unset::Null),
    text(CURLOPT_DEFAULT_PROTOCOL),
    text(CURLOPT_PROXY_CAINFO, Unset::SystemCa),
    text(CURLOPT_PROXY_CAPATH, Unset::SystemCa),
    text(CURLOPT_PROXY_TLSAUTH_USERNAME),
    text(CURLOPT_PROXY_TLSAUTH_PASSWORD),
    text(CURLOPT_PROXY_TLSAUTH_TYPE),
    text(CURLOPT_PROXY_SSLCERT, Unset::Null),
    text(CURLOPT_PROXY_SSLCERTTYPE, Unset::Null),
    text(CURLOPT_PROXY_SSLKEY, Unset::Null),
    text(CURLOPT_PROXY_SSLKEYTYPE, Unset::Null),
    text(CURLOPT_PROXY_KEYPASSWD),
    text(CURLOPT_PROXY_SSL_CIPHER_LIST, Unset::Null),
    text(CURLOPT_PROXY_CRLFILE),
    text(CURLOPT_PRE_PROXY, Unset::Null),
    text(CURLOPT_PROXY_PINNEDPUBLICKEY),
    text(CURLOPT_REQUEST_TARGET),
    text(CURLOPT_TLS13_CIPHERS),
    text(CURLOPT_PROXY_TLS13_CIPHERS),
    text(CURLOPT_DOH_URL),
    text(CURLOPT_PROXY_ISSUERCERT),
    text(CURLOPT_HSTS, Unset::Null),
    text(CURLOPT_AWS_SIGV4),
    text(CURLOPT_HAPROXY_CLIENT_IP),
    text(CURLOPT_ECH),
    text(CURLOPT_KRBLEVEL, Unset::Refused, setopt_deprecation),
    text(CURLOPT_RANDOM_FILE, Unset::Null, setopt_deprecation),
    text(CURLOPT_EGDSOCKET, Unset::Null, setopt_deprecation),
    text(CURLOPT_SOCKS5_GSSAPI_SERVICE, Unset::Refused, setopt_deprecation),
    // libcurl reads POSTFIELDS data in place, and copies as much of
    // COPYPOSTFIELDS as POSTFIELDSIZE says.
    {.option = CURLOPT_POSTFIELDS, .kind = OptionKind::PostFields},
    {.option = CURLOPT_COPYPOSTFIELDS, .kind = OptionKind::CopyPostFields},

    // Binary text, which libcurl copies.
    {.option = CURLOPT_SSLCERT_BLOB, .kind = OptionKind::Blob, .unset = Unset::Null},
    {.option = CURLOPT_SSLKEY_BLOB, .kind = OptionKind::Blob, .unset = Unset::Null},
    {.option = CURLOPT_PROXY_SSLCERT_BLOB, .kind = OptionKind::Blob, .unset = Unset::Null},
    {.option = CURLOPT_PROXY_SSLKEY_BLOB, .kind = OptionKind::Blob, .unset = Unset::Null},
    {.option = CURLOPT_ISSUERCERT_BLOB, .kind = OptionKind::Blob, .unset = Unset::Null},
    {.option = CURLOPT_PROXY_ISSUERCERT_BLOB, .kind = OptionKind::Blob, .unset = Unset::Null},
    {.option = CURLOPT_CAINFO_BLOB, .kind = OptionKind::Blob, .unset = Unset::Null},
    {.option = CURLOPT_PROXY_CAINFO_BLOB, .kind = OptionKind::Blob, .unset = Unset::Null},
};

// The rows of one kind, in table order.
template <OptionKind Kind>
constexpr auto rows_of_kind()
{
    // Counting at compile time sizes the array exactly. The pointers then follow table order,
    // which for callbacks and lists is the release order the table's comments give.
    constexpr size_t count = std::ranges::count(option_table, Kind, &OptionRow::kind);
    // Value-initialized to null, because a constexpr array must be initialized before the loop
    // fills it.
    std::array<const OptionRow *, count> rows{};
    size_t next = 0;
    for (const OptionRow &row : option_table)
        if (row.kind == Kind)
            rows[next++] = &row;
    return rows;
}

// The rows by option number, for the lookup.
constexpr auto rows_by_number = [] {
    // Pointers are sorted, not rows, so option_table keeps its release order while lookups get a
    // view sorted by number.
    std::array<const OptionRow *, std::size(option_table)> rows{};
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = &option_table[i];
    std::ranges::sort(rows, {}, &OptionRow::option);
    return rows;
}();

constexpr bool numbers_are_unique()
{
    // After sorting, equal numbers sit next to each other, so comparing neighbours finds any
    // duplicate. A duplicate would let find_option return only one of its rows.
    for (size_t i = 1; i < rows_by_number.size(); ++i)
        if (rows_by_number[i - 1]->option == rows_by_number[i]->option)
            return false;
    return true;
}
static_assert(numbers_are_unique(), "one row per option number");

// The callback a file object's method is installed as: the one whose user
// data the file option is.
constexpr const OptionRow *callback_for_data(int data_option)
{
    // Linear scan over the table. WRITEDATA yields the WRITEFUNCTION row, and a data option that
    // no callback names gives nullptr.
    for (const OptionRow &row : option_table)
        if (row.kind == OptionKind::Callback && row.data_option == data_option)
            return &row;
    return nullptr;
}

constexpr bool every_file_has_its_callback()
{
    for (const OptionRow &row : option_table)
        if (row.kind == OptionKind::File && callback_for_data(row.option) == nullptr)
            return false;
    return true;
}
// Guarantees that the dereferences of callback_for_data in release_option_object and
// do_curl_setopt_filelike never meet nullptr.
static_assert(every_file_has_its_callback());

bool takes_text(const OptionRow *row)
{
    // Unknown option numbers have no row, so they refuse text.
    if (row == nullptr)
        return false;
    switch (row->kind) {
    case OptionKind::Text:
    case OptionKind::PostFields:
    case OptionKind::CopyPostFields:
    case OptionKind::Blob:
        return true;
    default:
        return false;
    }
}

// The DeprecationWarning an option gives when it is set: -1 if it raised.
int warn_if_deprecated(const OptionRow &row)
{
    // Returns 0 when the row has no deprecation message. PyErr_WarnEx gives -1 when a warning
    // filter turns the warning into an exception.
    if (row.deprecation == nullptr)
        return 0;
    return PyErr_WarnEx(PyExc_DeprecationWarning, row.deprecation, 1);
}

constexpr auto callback_rows = rows_of_kind<OptionKind::Callback>();
constexpr auto list_rows = rows_of_kind<OptionKind::List>();

}  // namespace

// Read-only views of the compile-time arrays, so code elsewhere can walk the callback and list
// rows in release order.
const std::span<const OptionRow *const> curl_callback_options{callback_rows};
const std::span<const OptionRow *const> curl_list_options{list_rows};

const OptionRow *find_option(int option)
{
    // The projection reads the option number through each stored pointer. As in find_info_code, a
    // number between two rows lands on the next one and fails the equality test.
    const auto *row = std::ranges::lower_bound(rows_by_number, option, {}, &OptionRow::option);
    return row != rows_by_number.end() && (*row)->option == option ? *row : nullptr;
}

namespace {

// ---------------------------------------------------------------------------
// unsetting

// The user data a callback option goes back to when its callable goes:
// libcurl's default, unless another callable still set uses the same user
// data option (PROGRESSDATA and XFERINFODATA are one).
void *unset_user_data(CurlObject *self, const OptionRow &cb)
{
    // self stays the user data while a sibling sharing the data option still holds a callable.
    // Otherwise unset_data, the address of the stdout or stdin variable, is read at unset time;
    // rows without one give null.
    for (const OptionRow *other : curl_callback_options) {
        if (other != &cb && other->data_option == cb.data_option && self->*other->callable != nullptr)
            return self;
    }
    return cb.unset_data != nullptr ? *cb.unset_data : nullptr;
}

CURLcode unset_callback(CurlObject *self, const OptionRow &cb)
{
    // The function pointer is cleared before the user data, and the callable is kept if libcurl
    // refuses either call.
    CURLcode code = curl_easy_setopt(self->handle, cb.option, nullptr);
    if (code == CURLE_OK)
        code = curl_easy_setopt(self->handle, cb.data_option, unset_user_data(self, cb));
    if (code != CURLE_OK)
        return code;
    // The callable is dropped only after libcurl has been told to stop calling the trampoline, so
    // no later callback can reach a released object.
    Py_CLEAR(self->*cb.callable);
    // CLOSESOCKETFUNCTION also needs curl_forget_closesocket_callable once its callable is
    // cleared.
    if (cb.option == CURLOPT_CLOSESOCKETFUNCTION)
        curl_forget_closesocket_callable(self);
    return CURLE_OK;
}

CURLcode unset_share(CurlObject *self)
{
    // With no share object held, libcurl is still told to drop any share. Otherwise
    // share_detach_easy does the detaching.
    if (self->share == nullptr)
        return curl_easy_setopt(self->handle, CURLOPT_SHARE, nullptr);
    return share_detach_easy(self, false);
}

// libcurl gets null for the option, then the object kept for it goes.
CURLcode release_option_object(CurlObject *self, const OptionRow &row)
{
    // In each case libcurl gets null before the holder goes, because a holder's deallocation frees
    // the list or form libcurl points into. If libcurl refuses, the holder stays in place.
    CURLcode code;
    switch (row.kind) {
    case OptionKind::List:
        code = curl_easy_setopt(self->handle, row.option, nullptr);
        if (code == CURLE_OK)
            Py_CLEAR(self->*row.list);
        return code;
    case OptionKind::Form:
        code = curl_easy_setopt(self->handle, row.option, nullptr);
        if (code == CURLE_OK)
            Py_CLEAR(self->httppost);
        return code;
    case OptionKind::Mime:
        code = util_curl_unset_mimepost(self);
        if (code == CURLE_OK)
            util_curl_xdecref(self, RELEASE_MIME, nullptr);
        return code;
    case OptionKind::Share:
        return unset_share(self);
    case OptionKind::Callback:
        return unset_callback(self, row);
    case OptionKind::File:
        // A file option releases the callback it feeds: unsetting HEADERDATA clears HEADERFUNCTION
        // and its callable.
        return unset_callback(self, *callback_for_data(row.option));
    default:
        break;
    }
    // Only the kinds above keep an object. A Release row of any other kind trips this assertion in
    // debug builds.
    assert(!"no object to release for this kind of option");
    return CURLE_OK;
}

// Each row chooses how its option goes back: null, -1 (INFILESIZE), 0 (CERTINFO), the system CA
// setting, or releasing the object kept for it. Unknown numbers and Refused rows raise TypeError
// before libcurl is touched.
PyObject *util_curl_unsetopt(CurlObject *self, int option)
{
    const OptionRow *row = find_option(option);
    if (row == nullptr || row->unset == Unset::Refused)
        return invalid_arguments("unsetopt() is not supported for this option");
    FreshErrorBuffer fresh(self);
    CURLcode code = CURLE_OK;
    switch (row->unset) {
    // Unreachable after the early return; listed so the switch names every mode.
    case Unset::Refused:
        break;
    case Unset::Null:
        code = curl_easy_setopt(self->handle, row->option, nullptr);
        break;
    case Unset::MinusOne:
        code = curl_easy_setopt(self->handle, row->option, -1L);
        break;
    case Unset::Zero:
        code = curl_easy_setopt(self->handle, row->option, 0L);
        break;
    case Unset::SystemCa:
        code = restore_system_ca_cert(self->handle, row->option);
        break;
    case Unset::Release:
        code = release_option_object(self, *row);
        break;
    }
    if (code != CURLE_OK)
        return raise_curl_error(self, code);
    Py_RETURN_NONE;
}

// ---------------------------------------------------------------------------
// integers

// Bytes libcurl would read from the held POSTFIELDS data.
int check_postfields_size(CurlObject *self, long long size)
{
    // Applies only while POSTFIELDS data is held, and relies on that data being a bytes object.
    // With 10 bytes held, a size of 11 raises ValueError, while 10 or any smaller value, negatives
    // included, passes.
    if (self->postfields_obj != nullptr && size > PyBytes_GET_SIZE(self->postfields_obj)) {
        PyErr_SetString(PyExc_ValueError, "POSTFIELDSIZE is larger than the POSTFIELDS data");
        return -1;
    }
    return 0;
}

PyObject *do_curl_setopt_int(CurlObject *self, int option, PyObject *value)
{
    // Only numbers in the long range (below 10000) or the off_t range (30000 to 39999) take
    // integers. An option of 40 goes as a long, 30005 as a curl_off_t, and 10002 is refused.
    bool is_long = option < CURLOPTTYPE_OBJECTPOINT;
    bool is_off_t = option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB;
    if (!is_long && !is_off_t)
        return invalid_arguments("integers are not supported for this option");
    // Values outside long long raise OverflowError here. Because -1 is also a valid value,
    // PyErr_Occurred is what tells a failure apart.
    long long number = PyLong_AsLongLong(value);
    if (number == -1 && PyErr_Occurred())
        return nullptr;
    // (the module's POSTFIELDSIZE is libcurl's POSTFIELDSIZE_LARGE)
    bool sets_postfields_size = option == CURLOPT_POSTFIELDSIZE || option == CURLOPT_POSTFIELDSIZE_LARGE;
    // Both checks run before libcurl sees the value, so a refused size leaves the earlier setting
    // whole.
    if ((sets_postfields_size && check_postfields_size(self, number) < 0) ||
        check_ca_certs_scope(self, option, number) < 0)
        return nullptr;
    FreshErrorBuffer fresh(self);
    CURLcode code =
        is_long ? curl_easy_setopt(self->handle, static_cast<CURLoption>(option), static_cast<long>(number))
                : curl_easy_setopt(self->handle, static_cast<CURLoption>(option), static_cast<curl_off_t>(number));
    if (code != CURLE_OK)
        return raise_curl_error(self, code);
    // Recorded only after libcurl accepted it; set_copied_postfields compares its data against
    // this size.
    if (sets_postfields_size)
        self->postfields_size = number;
    Py_RETURN_NONE;
}

// ---------------------------------------------------------------------------
// text

PyObject *set_postfields(CurlObject *self, PyObject *value)
{
    // Converted as a sized value, so the length counts every byte.
    Text text;
    if (text.from(value, true) < 0)
        return nullptr;
    FreshErrorBuffer fresh(self);
    // 2147483648 is 2^31. Lengths below it fit a 32-bit long and go as POSTFIELDSIZE, longer ones
    // as POSTFIELDSIZE_LARGE. The size is set before the data so libcurl reads exactly that many
    // bytes.
    CURLcode code =
        text.length() < 2147483648LL
            ? curl_easy_setopt(self->handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(text.length()))
            : curl_easy_setopt(self->handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(text.length()));
    if (code == CURLE_OK)
        code = curl_easy_setopt(self->handle, CURLOPT_POSTFIELDS, text.data());
    if (code != CURLE_OK)
        return raise_curl_error(self, code);
    // libcurl reads POSTFIELDS in place, so the object owning those bytes is held until it is
    // replaced. Py_XSETREF stores the new object before dropping the old one.
    Py_XSETREF(self->postfields_obj, Py_NewRef(text.owner(value)));
    self->postfields_size = text.length();
    Py_RETURN_NONE;
}

PyObject *set_copied_postfields(CurlObject *self, PyObject *value)
{
    Text text;
    if (text.from(value, false) < 0)
        return nullptr;
    // libcurl copies as many bytes as the last POSTFIELDSIZE says.
    if (self->postfields_size > text.length()) {
        // For example, after POSTFIELDSIZE 100, a 50-byte value lands here, because libcurl would
        // read past its end.
        PyErr_SetString(PyExc_ValueError, "POSTFIELDSIZE is larger than the COPYPOSTFIELDS data");
        return nullptr;
    }
    FreshErrorBuffer fresh(self);
    CURLcode code = curl_easy_setopt(self->handle, CURLOPT_COPYPOSTFIELDS, text.data());
    if (code != CURLE_OK)
        return raise_curl_error(self, code);
    // libcurl now posts its own copy, not the data held before.
    Py_CLEAR(self->postfields_obj);
    Py_RETURN_NONE;
}

PyObject *set_blob(CurlObject *self, int option, PyObject *value)
{
    Text text;
    if (text.from(value, true) < 0)
        return nullptr;
    // CURL_BLOB_COPY makes libcurl copy the bytes during the setopt call, so the Text buffer may
    // go when this function returns.
    curl_blob blob = {const_cast<char *>(text.data()), static_cast<size_t>(text.length()), CURL_BLOB_COPY};
    FreshErrorBuffer fresh(self);
    CURLcode code = curl_easy_setopt(self->handle, static_cast<CURLoption>(option), &blob);
    if (code != CURLE_OK)
        return raise_curl_error(self, code);
    Py_RETURN_NONE;
}

PyObject *set_plain_string(CurlObject *self, int option, PyObject *value)
{
    Text text;
    // Converted unsized: libcurl reads the string up to its first NUL.
    if (text.from(value, false) < 0)
        return nullptr;
    FreshErrorBuffer fresh(self);
    CURLcode code = curl_easy_setopt(self->handle, static_cast<CURLoption>(option), text.data());
    if (code != CURLE_OK)
        return raise_curl_error(self, code);
    Py_RETURN_NONE;
}

// Unknown numbers and rows of non-text kinds raise TypeError before any deprecation warning. The
// default branch serves plain Text rows.
PyObject *do_curl_setopt_string_impl(CurlObject *self, int option, PyObject *value)
{
    const OptionRow *row = find_option(option);
    if (!takes_text(row))
        return invalid_arguments("strings are not supported for this option");
    if (warn_if_deprecated(*row) < 0)
        return nullptr;
    switch (row->kind) {
    case OptionKind::PostFields:
        return set_postfields(self, value);
    case OptionKind::CopyPostFields:
        return set_copied_postfields(self, value);
    case OptionKind::Blob:
        return set_blob(self, option, value);
    default:
        return set_plain_string(self, option, value);
    }
}

// ---------------------------------------------------------------------------
// lists

}  // namespace

// Wraps the list in a holder and stores it, dropping the previous holder, whose deallocation frees
// the old list. On failure -1 is returned and slist still belongs to the caller.
int util_curlslist_update(CurlSlistObject **field, struct curl_slist *slist)
{
    auto *holder = PyObject_New(CurlSlistObject, p_CurlSlist_Type);
    if (holder == nullptr)
        return -1;
    holder->slist = slist;
    Py_XSETREF(*field, holder);
    return 0;
}

// The holder takes over reflist's reference along with the form chain. On failure neither is
// taken, and the caller keeps both.
int util_curlhttppost_update(CurlObject *self, struct curl_httppost *post, PyObject *reflist)
{
    auto *holder = PyObject_New(CurlHttppostObject, p_CurlHttppost_Type);
    if (holder == nullptr)
        return -1;
    holder->post = post;
    holder->reflist = reflist;
    Py_XSETREF(self->httppost, holder);
    return 0;
}

namespace {

PyObject *do_curl_setopt_list(CurlObject *self, const OptionRow &list, PyObject *sequence)
{
    // dispatch_setopt has already checked that sequence is a list or tuple; which records which of
    // the two it is, for the size and conversion helpers.
    int which = PyListOrTuple_Check(sequence);
    Py_ssize_t length = PyListOrTuple_Size(sequence, which);
    // An empty list or tuple returns None without calling libcurl, so any list already set stays
    // set.
    if (length == 0)
        Py_RETURN_NONE;
    struct curl_slist *slist = tovrel_list_or_tuple_to_slist(which, sequence, length);
    if (slist == nullptr)
        return nullptr;
    FreshErrorBuffer fresh(self);
    CURLcode code = curl_easy_setopt(self->handle, list.option, slist);
    // libcurl refused the list, so it is still this function's to free.
    if (code != CURLE_OK) {
        curl_slist_free_all(slist);
        return raise_curl_error(self, code);
    }
    // If the holder cannot be made, libcurl is pointed back at null before the list is freed, so
    // it never keeps a pointer to freed memory.
    if (util_curlslist_update(&(self->*list.list), slist) < 0) {
        curl_easy_setopt(self->handle, list.option, nullptr);
        curl_slist_free_all(slist);
        return nullptr;
    }
    Py_RETURN_NONE;
}

// ---------------------------------------------------------------------------
// form posts

PyObject *first_element_error()
{
    // Raised when the first element of a (name, value) pair is not usable text.
    return invalid_arguments(
        "list or tuple must contain a byte string or Unicode string with ASCII code points only as first element");
}

bool is_form_option(int option)
{
    // Only these FORM_* options are accepted in option-list fields; any other raises "unsupported
    // option".
    switch (option) {
    case CURLFORM_COPYCONTENTS:
    case CURLFORM_FILE:
    case CURLFORM_BUFFER:
    case CURLFORM_BUFFERPTR:
    case CURLFORM_CONTENTTYPE:
    case CURLFORM_FILENAME:
        return true;
    default:
        return false;
    }
}

// A form under construction; whatever is not handed to the Curl object is
// freed when it goes.
struct FormBuilder {
    // post and last are the head and tail that curl_formadd appends to. reflist keeps alive the
    // objects whose buffers BUFFERPTR entries point into. The destructor frees the chain unless
    // post was cleared after handing it over, and copying is deleted so a chain is never freed
    // twice.
    struct curl_httppost *post = nullptr;
    struct curl_httppost *last = nullptr;
    Ref reflist;

    FormBuilder() = default;
    FormBuilder(const FormBuilder &) = delete;
    FormBuilder &operator=(const FormBuilder &) = delete;
    ~FormBuilder()
    {
        if (post != nullptr)
            curl_formfree(post);
    }

    // The list is created on first use, so a form without BUFFERPTR fields hands an empty Ref,
    // that is null, to the holder.
    int keep_alive(PyObject *owner)
    {
        if (!reflist) {
            reflist = Ref::steal(PyList_New(0));
            if (!reflist)
                return -1;
        }
        return PyList_Append(reflist.get(), owner);
    }
};

// The curl_forms array of one field.
class FormArray {
public:
    // Holds a fixed number of curl_forms entries, filled in order and ended with CURLFORM_END.
    // valid() reports the block's state and is checked before any add.
    explicit FormArray(size_t entries) : forms_(entries), capacity_(entries) {}

    bool valid() const { return static_cast<bool>(forms_); }
    void add(CURLformoption option, const char *value)
    {
        // Capacity is checked only in debug builds; the caller sizes the array so that it is never
        // exceeded.
        assert(used_ < capacity_);
        forms_[used_++] = {option, value};
    }
    // For example, a length of 5 travels as the pointer value 5 in the entry's value slot.
    void add_length(CURLformoption option, Py_ssize_t length)
    {
        // curl_formadd reads length entries back as a long from the pointer.
        add(option,
            reinterpret_cast<const char *>(static_cast<intptr_t>(length)));  // NOLINT(performance-no-int-to-ptr)
    }
    // Uses the spare slot the caller reserves. The returned pointer stays valid only while this
    // FormArray lives, which covers the curl_formadd call.
    curl_forms *terminated()
    {
        add(CURLFORM_END, nullptr);
        return forms_.get();
    }

private:
    MemoryBlock<curl_forms> forms_;
    size_t capacity_;
    size_t used_ = 0;
};

// One (FORM_* option, value) pair of an option list.
int add_form_option(FormBuilder &form, FormArray &forms, PyObject *option_obj, PyObject *value, PyObject *temporaries)
{
    // The checks run in order: integer option, text value, an option number that fits an int, then
    // the whitelist. Each raises before anything is added.
    if (!PyLong_Check(option_obj)) {
        invalid_arguments("option must be an integer");
        return -1;
    }
    if (!PyText_Check(value)) {
        invalid_arguments("value must be a byte string or a Unicode string with ASCII code points only");
        return -1;
    }
    int option = PyLong_AsInt(option_obj);
    if (option == -1 && PyErr_Occurred())
        return -1;
    if (!is_form_option(option)) {
        invalid_arguments("unsupported option");
        return -1;
    }
    // Only contents and buffers travel with a length; libcurl reads the
    // other values (paths, names, types) up to their first NUL.
    bool sized = option == CURLFORM_COPYCONTENTS || option == CURLFORM_BUFFERPTR;
    Text text;
    if (text.from(value, sized) < 0)
        return -1;
    // The encoded copy must outlive curl_formadd, which copies most values.
    if (text.encoded() != nullptr && PyList_Append(temporaries, text.encoded()) < 0)
        return -1;
    // The value always takes one entry; COPYCONTENTS and BUFFERPTR add a second for the length, so
    // one pair uses at most two.
    forms.add(static_cast<CURLformoption>(option), text.data());
    if (option == CURLFORM_COPYCONTENTS) {
        forms.add_length(CURLFORM_CONTENTSLENGTH, text.length());
    } else if (option == CURLFORM_BUFFERPTR) {
        // libcurl uses this buffer in place for as long as the form lives.
        if (form.keep_alive(text.owner(value)) < 0)
            return -1;
        forms.add_length(CURLFORM_BUFFERLENGTH, text.length());
    }
    return 0;
}

// A field whose value is a list of (FORM_* option, value) pairs.
int add_option_list_field(CurlObject *self, FormBuilder &form, const Text &name, PyObject *options)
{
    // Items alternate option and value: [FORM_CONTENTTYPE, "text/plain", FORM_COPYCONTENTS, "hi"]
    // is two pairs.
    int which = PyListOrTuple_Check(options);
    Py_ssize_t count = PyListOrTuple_Size(options, which);
    if (count < 2) {
        invalid_arguments("list or tuple must contain at least one option and one value");
        return -1;
    }
    if (count % 2 != 0) {
        invalid_arguments("list or tuple must contain an even number of items");
        return -1;
    }
    // Each pair takes at most two entries (contents and buffers carry a
    // length), and one more ends the array.
    if (count >= PY_SSIZE_T_MAX / static_cast<Py_ssize_t>(sizeof(curl_forms))) {
        // Refuses counts whose byte size for the array would overflow Py_ssize_t, before anything
        // is allocated.
        PyErr_NoMemory();
        return -1;
    }
    // Allocates count + 1 entries. With 4 items, two COPYCONTENTS pairs need 2 + 2 entries plus
    // CURLFORM_END, exactly 5.
    FormArray forms(static_cast<size_t>(count) + 1);
    // temporaries holds the encoded copies until this function returns, which is after
    // curl_formadd has run.
    Ref temporaries = Ref::steal(PyList_New(0));
    if (!forms.valid() || !temporaries) {
        PyErr_NoMemory();
        return -1;
    }
    for (Py_ssize_t i = 0; i < count; i += 2) {
        // Items i and i + 1 form one (option, value) pair.
        if (add_form_option(form, forms, PyListOrTuple_GetItem(options, i, which),
                            PyListOrTuple_GetItem(options, i + 1, which), temporaries.get()) < 0)
            return -1;
    }
    // The name is passed with its length, and CURLFORM_ARRAY hands over the whole field's options
    // at once. On failure the form code is raised; fields already appended stay in form.post and
    // are freed by FormBuilder unless the form is handed over.
    CURLFORMcode code =
        curl_formadd(&form.post, &form.last, CURLFORM_COPYNAME, name.data(), CURLFORM_NAMELENGTH,
                     static_cast<long>(name.length()), CURLFORM_ARRAY, forms.terminated(), CURLFORM_END);
    if (code != CURL_FORMADD_OK) {
        create_and_set_error_object(self, code);
        return -1;
    }
    return 0;
}

// Each item must be a two-element list or tuple (name, value). The value is either text, sent as
// copied contents with its length, or a list of option pairs.
int add_form_field(CurlObject *self, FormBuilder &form, PyObject *item)
{
    int kind = PyListOrTuple_Check(item);
    if (kind == NOT_LIST_OR_TUPLE) {
        invalid_arguments("list items must be list or tuple objects");
        return -1;
    }
    if (PyListOrTuple_Size(item, kind) != 2) {
        invalid_arguments("list or tuple must contain two elements (name, value)");
        return -1;
    }
    PyObject *name_obj = PyListOrTuple_GetItem(item, 0, kind);
    PyObject *value = PyListOrTuple_GetItem(item, 1, kind);
    Text name;
    // Whether first_element_error replaces the current error is decided by value_refused();
    // otherwise the error already set stands.
    if (!PyText_Check(name_obj) || name.from(name_obj, true) < 0) {
        if (value_refused())
            first_element_error();
        return -1;
    }
    if (PyText_Check(value)) {
        Text text;
        if (text.from(value, true) < 0) {
            if (value_refused())
                create_and_set_error_object(self, CURLE_BAD_FUNCTION_ARGUMENT);
            return -1;
        }
        CURLFORMcode code = curl_formadd(&form.post, &form.last, CURLFORM_COPYNAME, name.data(), CURLFORM_NAMELENGTH,
                                         static_cast<long>(name.length()), CURLFORM_COPYCONTENTS, text.data(),
                                         CURLFORM_CONTENTSLENGTH, static_cast<long>(text.length()), CURLFORM_END);
        if (code != CURL_FORMADD_OK) {
            create_and_set_error_object(self, code);
            return -1;
        }
        return 0;
    }
    if (PyListOrTuple_Check(value))
        return add_option_list_field(self, form, name, value);
    invalid_arguments("unsupported second type in tuple");
    return -1;
}

// The whole form is built before libcurl is touched, so a failing field leaves the current post
// setting as it was. An empty sequence changes nothing.
PyObject *do_curl_setopt_httppost(CurlObject *self, PyObject *fields)
{
    int which = PyListOrTuple_Check(fields);
    Py_ssize_t count = PyListOrTuple_Size(fields, which);
    if (count == 0)
        Py_RETURN_NONE;
    FormBuilder form;
    FreshErrorBuffer fresh(self);
    for (Py_ssize_t i = 0; i < count; ++i) {
        if (add_form_field(self, form, PyListOrTuple_GetItem(fields, i, which)) < 0)
            return nullptr;
    }
    CURLcode code = CURLE_OK;
    if (self->mimepost != nullptr) {
        code = util_curl_unset_mimepost(self);
        // libcurl no longer has it, whatever happens next
        if (code == CURLE_OK)
            util_curl_xdecref(self, RELEASE_MIME, nullptr);
    }
    if (code == CURLE_OK)
        code = curl_easy_setopt(self->handle, CURLOPT_HTTPPOST, form.post);
    if (code != CURLE_OK)
        return raise_curl_error(self, code);
    PyObject *reflist = form.reflist.release();
    // If the holder cannot be made, libcurl is reset to null and reflist goes back into form. Both
    // the chain and the list are then freed when form goes out of scope.
    if (util_curlhttppost_update(self, form.post, reflist) < 0) {
        curl_easy_setopt(self->handle, CURLOPT_HTTPPOST, nullptr);
        form.reflist = Ref::steal(reflist);
        return nullptr;
    }
    form.post = nullptr;  // the holder has it now
    Py_RETURN_NONE;
}

// ---------------------------------------------------------------------------
// callables and file objects

PyObject *do_curl_setopt_callable(CurlObject *self, const OptionRow &cb, PyObject *callable, int use_memoryview)
{
    // Everything that can fail comes before the callable is stored: a
    // failure leaves the earlier setting whole.
    void *user_data = callback_user_data(self, cb, callable);
    // callback_user_data is asked first; nullptr means it failed, and the exception it set is
    // returned.
    if (user_data == nullptr)
        return nullptr;
    // The new reference is stored before the old callable is dropped.
    Py_XSETREF(self->*cb.callable, Py_NewRef(callable));
    // Only the WRITEFUNCTION and HEADERFUNCTION rows have a flag; not given and False both store
    // 0.
    if (cb.memoryview != nullptr)
        self->*cb.memoryview = use_memoryview == 1 ? 1 : 0;
    // The trampoline is installed first, then its user data is set.
    cb.install(self->handle, cb.option);
    curl_easy_setopt(self->handle, cb.data_option, user_data);
    Py_RETURN_NONE;
}

// A file object: its method is installed as the callable of the callback
// whose user data the option is (WRITEDATA: WRITEFUNCTION).
PyObject *do_curl_setopt_filelike(CurlObject *self, const OptionRow &file, PyObject *object)
{
    // For example, WRITEDATA with a file object stores file.write as WRITEFUNCTION's callable.
    // Since memoryview is not given, the flag becomes 0.
    Ref bound = Ref::steal(PyObject_GetAttrString(object, file.method));
    if (!bound) {
        // Only a missing attribute means there is no such method; any
        // other failure (MemoryError, KeyboardInterrupt) is the caller's.
        if (!PyErr_ExceptionMatches(PyExc_AttributeError))
            return nullptr;
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "object given without a %s method", file.method);
        return nullptr;
    }
    return do_curl_setopt_callable(self, *callback_for_data(file.option), bound.get(), MEMORYVIEW_NOT_GIVEN);
}

// Find the row, convert by kind.  Text and integers are converted by their
// own paths (integers by the type range of the option's number).
PyObject *dispatch_setopt(CurlObject *self, int option, PyObject *value, int use_memoryview)
{
    // Order matters: None unsets first, and bool, an int subclass, reaches the integer path, so
    // True is sent as 1. For other objects an unknown number falls back to Number, which fails
    // every kind test below, so *row is never null where it is dereferenced.
    if (value == Py_None)
        return util_curl_unsetopt(self, option);
    if (PyText_Check(value))
        return do_curl_setopt_string_impl(self, option, value);
    if (PyLong_Check(value))
        return do_curl_setopt_int(self, option, value);
    const OptionRow *row = find_option(option);
    OptionKind kind = row != nullptr ? row->kind : OptionKind::Number;
    if (PyListOrTuple_Check(value)) {
        // A list for any other option, one without a row included, raises TypeError before any
        // warning.
        if (kind != OptionKind::List && kind != OptionKind::Form)
            return invalid_arguments("lists are not supported for this option");
        if (warn_if_deprecated(*row) < 0)
            return nullptr;
        return kind == OptionKind::Form ? do_curl_setopt_httppost(self, value) : do_curl_setopt_list(self, *row, value);
    }
    if (PyCallable_Check(value)) {
        if (kind != OptionKind::Callback)
            return invalid_arguments("functions are not supported for this option");
        if (warn_if_deprecated(*row) < 0)
            return nullptr;
        return do_curl_setopt_callable(self, *row, value, use_memoryview);
    }
    // Any remaining object is accepted only by file, MIME and share rows.
    if (kind != OptionKind::File && kind != OptionKind::Mime && kind != OptionKind::Share)
        return invalid_arguments("invalid arguments to setopt");
    if (warn_if_deprecated(*row) < 0)
        return nullptr;
    // Only File, Mime and Share can reach this switch, so default means Share.
    switch (kind) {
    case OptionKind::File:
        return do_curl_setopt_filelike(self, *row, value);
    case OptionKind::Mime:
        return do_curl_setopt_mimepost(self, value);
    default:
        return do_curl_setopt_share(self, value);
    }
}

}  // namespace

// use_memoryview is keyword-only; "p" stores 0 or 1 from its truthiness, and -1 remains when it is
// not passed. State and number range are checked before any lookup, and use_memoryview is refused
// for rows without a flag.
PyObject *do_curl_setopt(PyObject *op, PyObject *args, PyObject *kwds)
{
    auto *self = reinterpret_cast<CurlObject *>(op);
    static const char *keywords[] = {"option", "value", "use_memoryview", nullptr};
    int option;
    PyObject *value;
    int use_memoryview = MEMORYVIEW_NOT_GIVEN;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "iO|$p:setopt", const_cast<char **>(keywords), &option, &value,
                                     &use_memoryview))
        return nullptr;
    if (check_curl_state(self, STATE_NEED_HANDLE | STATE_NOT_RUNNING, "setopt") < 0)
        return nullptr;
    if (!option_number_is_valid(option))
        return invalid_arguments("invalid arguments to setopt");
    if (use_memoryview != MEMORYVIEW_NOT_GIVEN) {
        const OptionRow *row = find_option(option);
        if (row == nullptr || row->memoryview == nullptr)
            return invalid_arguments("use_memoryview is only supported for WRITEFUNCTION and HEADERFUNCTION");
    }
    // CurlCallScope is held across the whole dispatch.
    CurlCallScope busy(self);
    return dispatch_setopt(self, option, value, use_memoryview);
}

// Runs the same state and number checks as setopt, then unsets the option by its row.
PyObject *do_curl_unsetopt(PyObject *op, PyObject *args)
{
    auto *self = reinterpret_cast<CurlObject *>(op);
    int option;
    if (!PyArg_ParseTuple(args, "i:unsetopt", &option))
        return nullptr;
    if (check_curl_state(self, STATE_NEED_HANDLE | STATE_NOT_RUNNING, "unsetopt") < 0)
        return nullptr;
    if (!option_number_is_valid(option))
        return invalid_arguments("invalid arguments to unsetopt");
    CurlCallScope busy(self);
    return util_curl_unsetopt(self, option);
}

PyObject *do_curl_setopt_string(PyObject *op, PyObject *args)
{
    auto *self = reinterpret_cast<CurlObject *>(op);
    int option;
    PyObject *value;
    if (!PyArg_ParseTuple(args, "iO:setopt", &option, &value))
        return nullptr;
    if (check_curl_state(self, STATE_NEED_HANDLE | STATE_NOT_RUNNING, "setopt") < 0)
        return nullptr;
    // Only text is accepted. The option number is checked by the row lookup in
    // do_curl_setopt_string_impl, where only text kinds pass.
    if (!PyText_Check(value))
        return invalid_arguments("invalid arguments to setopt_string");
    CurlCallScope busy(self);
    return do_curl_setopt_string_impl(self, option, value);
}

// ---------------------------------------------------------------------------
// holders

namespace {

// Frees the list. libcurl must already have been given null or another list, as
// do_curl_setopt_list and release_option_object arrange.
void do_curlslist_dealloc(PyObject *op)
{
    auto *self = reinterpret_cast<CurlSlistObject *>(op);
    if (self->slist != nullptr) {
        curl_slist_free_all(self->slist);
        self->slist = nullptr;
    }
    Py_TYPE(op)->tp_free(op);
}

void do_curlhttppost_dealloc(PyObject *op)
{
    auto *self = reinterpret_cast<CurlHttppostObject *>(op);
    // The chain goes before the buffers it points into may.
    if (self->post != nullptr) {
        curl_formfree(self->post);
        self->post = nullptr;
    }
    // reflist is null when no BUFFERPTR was used; Py_CLEAR accepts that.
    Py_CLEAR(self->reflist);
    Py_TYPE(op)->tp_free(op);
}

}  // namespace

// No tp_new slot is set, so Python code cannot create these holders; the update functions above
// create them with PyObject_New.
PyTypeObject CurlSlist_Type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "tovrel.CurlSlist",
    .tp_basicsize = sizeof(CurlSlistObject),
    .tp_itemsize = 0,
    .tp_dealloc = do_curlslist_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_free = PyObject_Free,
};

// Same shape as CurlSlist_Type, with the deallocator that frees the form chain.
PyTypeObject CurlHttppost_Type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "tovrel.CurlHttppost",
    .tp_basicsize = sizeof(CurlHttppostObject),
    .tp_itemsize = 0,
    .tp_dealloc = do_curlhttppost_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_free = PyObject_Free,
};
