// The private header of tovrel._tovrel: object structures, process-wide
// globals and the functions the source files share.
#pragma once

#include "refs.h"

#include <curl/curl.h>

#include <cstddef>
#include <cstdio>
#include <span>

#if LIBCURL_VERSION_NUM < 0x081500
#error "tovrel needs libcurl 8.21.0 or newer"
#endif
#if PY_VERSION_HEX < 0x030F0000
#error "tovrel needs CPython 3.15 or newer"
#endif

// ---------------------------------------------------------------------------
// Object structures

struct CurlMultiObject;
struct CurlShareObject;
struct CurlMimeObject;
struct CollectedBody;

// Owns one libcurl string list that a Curl handle points into.
struct CurlSlistObject {
    PyObject_HEAD
    struct curl_slist *slist;
};

// Owns one HTTPPOST form chain and the objects whose buffers it uses in place.
struct CurlHttppostObject {
    PyObject_HEAD
    struct curl_httppost *post;
    PyObject *reflist;
};

struct CurlObject {
    PyObject_HEAD
    PyObject *dict;
    PyObject *weakreflist;
    CURL *handle;
    PyThreadState *state;
    PyObject *multi_weakref;
    CurlMultiObject *multi_stack;  // borrowed: the stack holds us, not we it
    CurlShareObject *share;
    CurlHttppostObject *httppost;
    CurlMimeObject *mimepost;
    // string lists handed to libcurl
    CurlSlistObject *httpheader;
    CurlSlistObject *proxyheader;
    CurlSlistObject *http200aliases;
    CurlSlistObject *quote;
    CurlSlistObject *postquote;
    CurlSlistObject *prequote;
    CurlSlistObject *telnetoptions;
    CurlSlistObject *resolve;
    CurlSlistObject *mail_rcpt;
    CurlSlistObject *connect_to;
    // Python callables libcurl calls through the trampolines
    PyObject *writefunction;
    int writefunction_memoryview;
    PyObject *headerfunction;
    int headerfunction_memoryview;
    PyObject *readfunction;
    PyObject *progressfunction;
    PyObject *xferinfofunction;
    PyObject *debugfunction;
    PyObject *ioctlfunction;
    PyObject *opensocketfunction;
    PyObject *closesocketfunction;
    PyObject *seekfunction;
    PyObject *sockoptfunction;
    PyObject *ssh_keyfunction;
    PyObject *prereqfunction;
    PyObject *fnmatch_function;
    PyObject *resolver_start_function;
    PyObject *trailerfunction;
    PyObject *hstsreadfunction;
    PyObject *hstswritefunction;
    // buffers libcurl reads without copying
    PyObject *postfields_obj;
    PyObject *ca_certs_obj;
    int in_writefunction;
    char error[CURL_ERROR_SIZE + 1];
    // the size last given for POSTFIELDS data (-1: none), so that libcurl
    // is never told to read past the data it was handed
    long long postfields_size;
    // reusable storage for memoryview delivery to write and header callables
    PyObject *callback_buffer;
    // the close-socket callback's user data (see easycb.cpp)
    PyObject *closesocket_context;
    // A duplicate's libcurl handle owns a private copy of the MIME structure
    // it was cloned with: these are the data-callback owners that copy
    // carries (one counted reference each), or null when the handle has no
    // copy of its own.
    PyObject *mime_copy_owners;
    // Non-zero while libcurl runs a call on this handle with the interpreter
    // lock held (CurlCallScope); the handle is busy meanwhile.
    int call_depth;
    // Where perform_rb() collects the body while it performs, else null.
    CollectedBody *collected_body;
};

struct CurlMultiObject {
    PyObject_HEAD
    PyObject *dict;
    PyObject *weakreflist;
    CURLM *multi_handle;
    PyThreadState *state;
    // the descriptors libcurl watches, as fdset() and select() last read
    // them; poll-style, so descriptors beyond FD_SETSIZE are no hazard
    struct curl_waitfd *waitfds;
    unsigned int waitfds_capacity;
    PyObject *timerfunction;
    PyObject *socketfunction;
    PyObject *notifyfunction;
    PyObject *assignments;
    PyObject *easy_members;
    int close_handles;
    // close-socket contexts of members whose connections may be pooled here
    PyObject *closesocket_contexts;
    // Non-zero while libcurl works on a member with the interpreter lock
    // held (CurlCallScope); the stack is busy meanwhile.
    int call_depth;
};

struct CurlShareObject {
    PyObject_HEAD
    PyObject *dict;
    PyObject *weakreflist;
    CURLSH *share_handle;
    PyMutex *lock;            // one cell per libcurl lock-data kind
    PyMutex object_lock;      // guards share_handle and easy_weakrefs
    PyObject *easy_weakrefs;  // {address of a Curl: weak reference to it}
    int detach_on_close;
    // close-socket contexts of attached handles whose connections may be
    // pooled here
    PyObject *closesocket_contexts;
};

struct CurlMimeObject {
    PyObject_HEAD
    CurlObject *curl;
    curl_mime *handle;
    PyObject *parts;
    PyObject *submimes;
    PyObject *data_cb_owners;
    int owns_handle;
};

struct CurlMimePartObject {
    PyObject_HEAD
    CurlMimeObject *mime;
    curl_mimepart *part;
    PyObject *data_cb_owner;
    // the CurlMime attached with subparts() while it is this part's content
    CurlMimeObject *submime;
};

// The user pointer libcurl passes to the MIME data callbacks of one part.
struct MimeDataCbOwnerObject {
    PyObject_HEAD
    PyObject *read;
    PyObject *seek;
    PyObject *free;
    PyObject *userdata;
    Py_ssize_t libcurl_refs;  // references held on behalf of libcurl structures
    int free_called;
    // 1 while the structure data_cb() installed the owner in still carries
    // it (the reference counted for that structure, as opposed to copies)
    int carried;
};

// ---------------------------------------------------------------------------
// Process-wide globals, made by module initialisation

extern PyObject *ErrorObject;
extern char *g_tovrel_useragent;
extern PyObject *curlobject_constants;
extern PyObject *curlmultiobject_constants;
extern PyObject *curlshareobject_constants;
extern PyObject *khkey_type;
extern PyObject *curl_sockaddr_type;
extern PyObject *hsts_entry_type;
extern PyObject *hsts_index_type;
extern PyObject *ws_frame_type;
extern PyObject *datetime_type;
extern PyObject *utc_tz;

extern PyTypeObject Curl_Type;
extern PyTypeObject CurlSlist_Type;
extern PyTypeObject CurlHttppost_Type;
extern PyTypeObject CurlMulti_Type;
extern PyTypeObject CurlShare_Type;
extern PyTypeObject CurlMime_Type;
extern PyTypeObject CurlMimePart_Type;

extern PyTypeObject *p_Curl_Type;
extern PyTypeObject *p_CurlSlist_Type;
extern PyTypeObject *p_CurlHttppost_Type;
extern PyTypeObject *p_CurlMulti_Type;
extern PyTypeObject *p_CurlShare_Type;
extern PyTypeObject *p_CurlMime_Type;
extern PyTypeObject *p_CurlMimePart_Type;

// ---------------------------------------------------------------------------
// Constant table (constants.cpp)

enum class ConstantScope : unsigned char { Module, Curl, Multi, Share };
enum class ConstantKind : unsigned char { Integer, Socket };

struct ConstantRow {
    const char *name;
    long long value;
    ConstantScope scope;
    ConstantKind kind;
};

extern const ConstantRow *const constant_rows;
extern const size_t constant_row_count;

// ---------------------------------------------------------------------------
// Module frame (module.cpp)

int insobj2(PyObject *dict1, PyObject *dict2, const char *name, PyObject *value);
int insert_string(PyObject *dict, const char *name, const char *value);
int insert_integer(PyObject *dict1, PyObject *dict2, const char *name, long long value);

// ---------------------------------------------------------------------------
// Thread state and the interpreter-lock hand-off (threadsupport.cpp)

// The slot through which libcurl calls on a Curl's handle release the
// interpreter lock and its callbacks re-enter: for a member of a multi
// stack the stack's, whether the stack drives it or the member makes a
// blocking call of its own (the two are one transfer, and neither may start
// while the other runs), else the Curl's own.
PyThreadState **curl_thread_state_slot(CurlObject *self);
// That slot while it is set (a transfer is running), else null.
PyThreadState **tovrel_get_thread_state_slot(CurlObject *self);
PyThreadState *tovrel_get_thread_state(CurlObject *self);
PyThreadState **tovrel_get_thread_state_slot_multi(CurlMultiObject *self);
// Whether a busy mark was set by another thread: one set by this thread
// means the call comes from a callback of the operation that set it.
bool busy_elsewhere(PyThreadState *running);
int tovrel_python_enter(PyThreadState **slot);
void tovrel_python_leave(PyThreadState **slot);
int check_pending_python_exception_or_signal();

PyMutex *share_lock_new();
void share_lock_destroy(PyMutex *lock);
void share_lock_lock(PyMutex *lock, curl_lock_data data);
void share_lock_unlock(PyMutex *lock, curl_lock_data data);
void share_lock_callback(CURL *handle, curl_lock_data data, curl_lock_access access, void *userptr);
void share_unlock_callback(CURL *handle, curl_lock_data data, void *userptr);

int tovrel_ssl_init();
void tovrel_ssl_cleanup();

// A trampoline's stay in the interpreter: re-attaches the thread state saved
// in a slot and detaches it again when the scope ends.  `entered()` is false
// when the slot was empty; the trampoline must then not touch Python objects.
class CallbackEntry {
public:
    explicit CallbackEntry(PyThreadState **slot) : slot_(slot), entered_(tovrel_python_enter(slot) == 1) {}
    CallbackEntry(const CallbackEntry &) = delete;
    CallbackEntry &operator=(const CallbackEntry &) = delete;
    ~CallbackEntry()
    {
        if (entered_)
            tovrel_python_leave(slot_);
    }
    bool entered() const { return entered_; }

private:
    PyThreadState **slot_;
    bool entered_;
};

// ---------------------------------------------------------------------------
// Errors and callback reporting (util.cpp)

void create_and_set_error_object(CurlObject *self, int code);
int check_easy_recv_send_result(CurlObject *self, CURLcode code);
void print_callback_error_if_regular_exception();
// A trampoline that cannot re-enter the interpreter says so:
// RuntimeWarning "NAME failed to acquire thread".
void warn_failed_to_acquire_thread(const char *name);
PyObject *raise_code_and_text(int code, const char *text);
// Refuses a call because of its object's state: tovrel.error
// "cannot invoke NAME() - REASON".
Failure refuse(const char *name, const char *reason);

// Clears the error buffer for one libcurl call, so that an error raised for
// that call carries only text the call itself wrote.  If the call wrote
// nothing, the buffer gets its earlier text back (errstr() keeps reporting
// the last transfer's message).
class FreshErrorBuffer {
public:
    explicit FreshErrorBuffer(CurlObject *self);
    FreshErrorBuffer(const FreshErrorBuffer &) = delete;
    FreshErrorBuffer &operator=(const FreshErrorBuffer &) = delete;
    ~FreshErrorBuffer();

private:
    CurlObject *self_;
    char saved_[CURL_ERROR_SIZE + 1];
};

// ---------------------------------------------------------------------------
// Text, sequence, socket and attribute helpers (stringcompat.cpp, pythoncompat.cpp)

int PyText_Check(PyObject *obj);
int PyText_AsStringAndSize(PyObject *obj, char **buffer, Py_ssize_t *length, PyObject **encoded);
PyObject *PyText_FromString_Ignore(const char *text);
// After a failed text check or conversion: true when the failure is the
// value's (no exception, or text that is not ASCII, which is cleared for
// the caller's own refusal), false when the interpreter ran out of memory:
// that MemoryError stays set and is what the caller raises.
bool value_refused();

// The bytes of a value handed to libcurl, kept valid for the object's
// lifetime: a bytes object's own, the ASCII encoding of a str (the copy is
// held here), or the memory of a buffer object (the view is held here).
class Text {
public:
    Text() = default;
    Text(const Text &) = delete;
    Text &operator=(const Text &) = delete;

    // A str or bytes value (PyText_Check must hold).  Unless `nul_allowed`,
    // a NUL byte inside is refused (ValueError): the text is a C string.
    // 0, or -1 with the conversion's exception.
    int from(PyObject *value, bool nul_allowed);
    // Any object with the buffer protocol; 0 or -1.
    int from_buffer(PyObject *value);

    const char *data() const { return data_ != nullptr ? data_ : ""; }
    Py_ssize_t length() const { return length_; }
    // The encoded copy of a str, or null.
    PyObject *encoded() const { return encoded_.get(); }
    // The object the bytes belong to: the encoded copy, else `value`.
    PyObject *owner(PyObject *value) const { return encoded_ ? encoded_.get() : value; }

private:
    const char *data_ = nullptr;
    Py_ssize_t length_ = 0;
    Ref encoded_;
    BufferView view_;
};

enum ListOrTupleKind { NOT_LIST_OR_TUPLE = 0, IS_LIST = 1, IS_TUPLE = 2 };
int PyListOrTuple_Check(PyObject *obj);
Py_ssize_t PyListOrTuple_Size(PyObject *obj, int kind);
PyObject *PyListOrTuple_GetItem(PyObject *obj, Py_ssize_t index, int kind);  // borrowed

// A libcurl string list being built; freed unless released.
class SlistBuilder {
public:
    SlistBuilder() = default;
    SlistBuilder(const SlistBuilder &) = delete;
    SlistBuilder &operator=(const SlistBuilder &) = delete;
    ~SlistBuilder() { curl_slist_free_all(list_); }

    // libcurl copies `text`; false when it cannot.
    bool append(const char *text);
    struct curl_slist *release();

private:
    struct curl_slist *list_ = nullptr;
};

// A libcurl string list of the `length` items of a list (which = IS_LIST)
// or tuple (IS_TUPLE): each must be str or bytes, else TypeError
// `item_refusal`.  Null for an empty sequence, or with an exception set.
struct curl_slist *tovrel_list_or_tuple_to_slist(
    int which, PyObject *sequence, Py_ssize_t length,
    const char *item_refusal = "list items must be byte strings or Unicode strings with ASCII code points only");

PyObject *PyLong_FromCurlSocket(curl_socket_t sock);
int PyLong_AsCurlSocket(PyObject *obj, curl_socket_t *sock);

// An attribute of a Curl, CurlMulti or CurlShare: the type's own first
// (methods, properties), then the instance dictionary, then the constants.
PyObject *my_getattro(PyObject *obj, PyObject *name, PyObject *dict, PyObject *constants);
int my_setattro(PyObject **dict, PyObject *name, PyObject *value);

// Argument parsing for the methods on the transfer paths, which take their
// arguments as an array (METH_FASTCALL) so that a call builds no tuple.
// They read their common argument shapes directly and hand every other call
// to parse_positional, which applies the PyArg_ParseTuple format the method
// has always had: refusals read exactly as that format's own.
int parse_positional(PyObject *const *args, Py_ssize_t nargs, const char *format, ...);
// Keyword arguments refused as a METH_VARARGS method refuses them: false
// with TypeError "NAME() takes no keyword arguments".
bool no_keywords(PyObject *kwnames, const char *name);
// An exact int within a C int's range, read as the "i" format would; false
// (and no exception) for anything that needs the format's full treatment.
bool exact_int_argument(PyObject *obj, int *out);
// A method of another signature than PyCFunction's (METH_KEYWORDS,
// METH_FASTCALL) as a method table stores it; the flags tell the
// interpreter how to call it.
template <typename F>
PyCFunction as_method(F *function)
{
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

// __getstate__ and __setstate__ of a type whose objects cannot be pickled,
// `Name` as the refusal calls them.
template <const char *Name>
PyObject *refuse_getstate(PyObject *, PyObject *)
{
    PyErr_Format(PyExc_TypeError, "%s objects do not support serialization", Name);
    return nullptr;
}

template <const char *Name>
PyObject *refuse_setstate(PyObject *, PyObject *)
{
    PyErr_Format(PyExc_TypeError, "%s objects do not support deserialization", Name);
    return nullptr;
}

// ---------------------------------------------------------------------------
// Curl objects (easy.cpp)

enum CurlStateFlags { STATE_NEED_HANDLE = 1, STATE_NOT_RUNNING = 2 };

enum CurlReleaseGroups {
    RELEASE_DICT = 1,
    RELEASE_MULTI = 2,
    RELEASE_CALLBACKS = 4,
    RELEASE_SHARE = 16,
    RELEASE_HTTPPOST = 32,
    RELEASE_POSTFIELDS = 64,
    RELEASE_CA_CERTS = 128,
    RELEASE_SLISTS = 256,
    RELEASE_MIME = 512,
    RELEASE_ALL = 1023,
    // what close() and reset() drop: everything but the attribute
    // dictionary, the multi membership and the share
    RELEASE_OWNED_BY_HANDLE = RELEASE_ALL & ~(RELEASE_DICT | RELEASE_MULTI | RELEASE_SHARE),
};

int check_curl_state(CurlObject *self, int flags, const char *name);
// A transfer, or a libcurl call made with the interpreter lock held, is
// running on the handle.
bool curl_is_busy(CurlObject *self);
// The refusal a busy handle gives.
Failure refuse_busy_curl(const char *name);
void assert_curl_state(CurlObject *self);
int util_curl_init(CurlObject *self);
int util_curl_close(CurlObject *self);
void util_curl_xdecref(CurlObject *self, int groups, CURL *handle);

// Refuses a call made from a thread other than the one whose transfer is
// running on the handle; calls from that transfer's own callbacks pass.
int check_curl_not_running_elsewhere(CurlObject *self, const char *name);

// The interpreter lock released around one libcurl call on a Curl's
// handle, the Curl marked busy in its curl_thread_state_slot() (a call
// admitted from the callbacks of the running transfer finds it marked
// already).  A stack marked on a member's behalf is kept alive until the
// mark is gone: the member only borrows it, and another thread may drop its
// last reference meanwhile.
class CurlCallUnlocked {
public:
    explicit CurlCallUnlocked(CurlObject *self)
        : stack_(Ref::newref(reinterpret_cast<PyObject *>(self->multi_stack))), unlocked_(curl_thread_state_slot(self))
    {
    }
    CurlCallUnlocked(const CurlCallUnlocked &) = delete;
    CurlCallUnlocked &operator=(const CurlCallUnlocked &) = delete;

private:
    Ref stack_;
    ReleasedLockReentrant unlocked_;
};

// Marks a Curl busy for the length of libcurl calls on its handle made with
// the interpreter lock held, and its stack too (kept alive meanwhile).
// Python code may run before they return: MIME seek and free callables
// that libcurl calls, and other threads, as libcurl waits for a share's
// data lock without the interpreter lock.  None of it may reach the handle
// (or the MIME structures libcurl is working on), nor drive it through its
// stack, until the calls are over.
class CurlCallScope {
public:
    explicit CurlCallScope(CurlObject *curl)
        : curl_(curl), stack_(Ref::newref(reinterpret_cast<PyObject *>(curl->multi_stack)))
    {
        ++curl_->call_depth;
        if (stack_)
            ++stack()->call_depth;
    }
    CurlCallScope(const CurlCallScope &) = delete;
    CurlCallScope &operator=(const CurlCallScope &) = delete;
    ~CurlCallScope()
    {
        if (stack_)
            --stack()->call_depth;
        --curl_->call_depth;
    }

private:
    CurlMultiObject *stack() const { return reinterpret_cast<CurlMultiObject *>(stack_.get()); }
    CurlObject *curl_;
    Ref stack_;
};

// ---------------------------------------------------------------------------
// Options (easyopt.cpp)

// What setopt takes for an option besides an integer (which goes to
// libcurl by the type range of the option's number, row or no row).
enum class OptionKind : unsigned char {
    Number,          // nothing else: the row says how the option is unset
    Text,            // str or bytes, which libcurl copies
    PostFields,      // str or bytes, which libcurl reads in place
    CopyPostFields,  // str or bytes, of which libcurl copies POSTFIELDSIZE
    Blob,            // str or bytes as a curl_blob, which libcurl copies
    List,            // a list or tuple of str or bytes, as a curl_slist
    Form,            // a list or tuple of form fields (HTTPPOST)
    Callback,        // a callable, which libcurl calls through a trampoline
    File,            // a file object, whose method becomes a callback's
    Mime,            // a CurlMime
    Share,           // a CurlShare
};

// What setopt(option, None) and unsetopt(option) do.
enum class Unset : unsigned char {
    Refused,   // TypeError
    Null,      // libcurl gets null
    MinusOne,  // libcurl gets the long -1
    Zero,      // libcurl gets the long 0
    SystemCa,  // libcurl gets the system's CA certificates a new handle gets
    Release,   // libcurl gets null, then the object kept for it goes
};

// One easy option: the table in easyopt.cpp has a row for every option that
// takes more than an integer or can be unset.
struct OptionRow {
    CURLoption option;
    OptionKind kind;
    Unset unset = Unset::Refused;
    // Callback: the field holding the callable, how the trampoline is
    // installed, the user-data option through which it finds the Curl, and
    // what that user data goes back to when the callable goes (null: null)
    PyObject *CurlObject::*callable = nullptr;
    CURLcode (*install)(CURL *handle, CURLoption option) = nullptr;
    CURLoption data_option{};
    FILE **unset_data = nullptr;
    // Callback: the flag use_memoryview sets, where it is taken
    int CurlObject::*memoryview = nullptr;
    // List: the field holding the list libcurl points into
    CurlSlistObject *CurlObject::*list = nullptr;
    // File: the method called back ("read" or "write")
    const char *method = nullptr;
    // The DeprecationWarning setting the option gives, or null
    const char *deprecation = nullptr;
};

const OptionRow *find_option(int option);
// The callback and list rows, in the order a Curl releases their objects.
extern const std::span<const OptionRow *const> curl_callback_options;
extern const std::span<const OptionRow *const> curl_list_options;

PyObject *do_curl_setopt(PyObject *op, PyObject *args, PyObject *kwds);
PyObject *do_curl_unsetopt(PyObject *op, PyObject *args);
PyObject *do_curl_setopt_string(PyObject *op, PyObject *args);
int util_curlslist_update(CurlSlistObject **field, struct curl_slist *slist);
int util_curlhttppost_update(CurlObject *self, struct curl_httppost *post, PyObject *reflist);

// ---------------------------------------------------------------------------
// CA certificates (cacerts.cpp)

// Where the system keeps its CA certificates, for a libcurl that does not
// know, or where SSL_CERT_FILE and SSL_CERT_DIR say; found once, at import.
void find_system_ca_certs();
// A new or reset handle gets them.
CURLcode set_system_ca_certs(CURL *handle);
// Unsetting one of the options they go into gives them back (or, where
// none were found, the ones libcurl was built to use).
CURLcode restore_system_ca_cert(CURL *handle, CURLoption option);
PyObject *do_curl_set_ca_certs(PyObject *op, PyObject *args);
// setopt refuses to change what set_ca_certs() keeps: -1 with tovrel.error.
int check_ca_certs_scope(CurlObject *self, int option, long long value);

// ---------------------------------------------------------------------------
// Transfers (easyperform.cpp)

PyObject *do_curl_perform(PyObject *op, PyObject *args);
PyObject *do_curl_send(PyObject *op, PyObject *args);
PyObject *do_curl_recv(PyObject *op, PyObject *args);
PyObject *do_curl_recv_into(PyObject *op, PyObject *args, PyObject *kwds);
PyObject *do_curl_pause(PyObject *op, PyObject *args);
PyObject *do_curl_unpause(PyObject *op, PyObject *args);
PyObject *do_curl_perform_rb(PyObject *op, PyObject *args);
PyObject *do_curl_perform_rs(PyObject *op, PyObject *args);
// recv(size) and its WebSocket twin: takes the size, checks the handle.
int parse_receive_args(CurlObject *self, PyObject *args, const char *format, const char *name, Py_ssize_t *size);
// recv_into(buffer, nbytes=0) and its WebSocket twin: takes the writable
// buffer and how much of it to fill (all of it for 0), checks the handle.
int parse_receive_into_args(CurlObject *self, PyObject *args, PyObject *kwds, const char *format, const char *name,
                            BufferView &buffer, Py_ssize_t *nbytes);

// ---------------------------------------------------------------------------
// Transfer information (easyinfo.cpp)

PyObject *do_curl_getinfo(PyObject *op, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);
PyObject *do_curl_getinfo_raw(PyObject *op, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);
PyObject *do_curl_errstr(PyObject *op, PyObject *args);
PyObject *do_curl_errstr_raw(PyObject *op, PyObject *args);

// ---------------------------------------------------------------------------
// WebSocket frames (easyws.cpp)

PyObject *do_curl_ws_send(PyObject *op, PyObject *args, PyObject *kwds);
PyObject *do_curl_ws_close(PyObject *op, PyObject *args, PyObject *kwds);
PyObject *do_curl_ws_recv(PyObject *op, PyObject *args);
PyObject *do_curl_ws_recv_into(PyObject *op, PyObject *args, PyObject *kwds);
PyObject *do_curl_ws_meta(PyObject *op, PyObject *args);

// ---------------------------------------------------------------------------
// Callback trampolines (easycb.cpp)

// What libcurl calls for a Curl's callback options; the option table says
// which goes with which option.
size_t write_callback(char *ptr, size_t size, size_t nmemb, void *userdata);
size_t header_callback(char *ptr, size_t size, size_t nmemb, void *userdata);
size_t read_callback(char *ptr, size_t size, size_t nmemb, void *userdata);
int seek_callback(void *userdata, curl_off_t offset, int origin);
int progress_callback(void *userdata, double dltotal, double dlnow, double ultotal, double ulnow);
int xferinfo_callback(void *userdata, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow);
int debug_callback(CURL *handle, curl_infotype type, char *data, size_t size, void *userdata);
curlioerr ioctl_callback(CURL *handle, int cmd, void *userdata);
curl_socket_t opensocket_callback(void *userdata, curlsocktype purpose, struct curl_sockaddr *address);
int sockopt_cb(void *userdata, curl_socket_t fd, curlsocktype purpose);
int closesocket_callback(void *userdata, curl_socket_t fd);
int ssh_key_cb(CURL *handle, const struct curl_khkey *knownkey, const struct curl_khkey *foundkey,
               enum curl_khmatch match, void *userdata);
int prereq_callback(void *userdata, char *primary_ip, char *local_ip, int primary_port, int local_port);
int fnmatch_callback(void *userdata, const char *pattern, const char *string);
int resolver_start_callback(void *resolver_state, void *reserved, void *userdata);
int trailer_callback(struct curl_slist **list, void *userdata);
CURLSTScode hstsread_callback(CURL *handle, struct curl_hstsentry *entry, void *userdata);
CURLSTScode hstswrite_callback(CURL *handle, struct curl_hstsentry *entry, struct curl_index *index, void *userdata);

// The frame every trampoline runs in: re-enter the interpreter through the
// slot, run the body, leave again.  Returns `failure` without touching any
// Python object when the interpreter is shutting down or no thread state is
// recorded (after a RuntimeWarning naming the trampoline), and also when an
// exception from an earlier callback of the same transfer is still pending:
// the interpreter is never called with an exception set, and that first
// exception is the one the method that started the transfer raises.
template <typename Result, typename Body>
Result run_trampoline(PyThreadState **slot, const char *name, Result failure, Body &&body)
{
    if (Py_IsFinalizing())
        return failure;
    CallbackEntry entry(slot);
    if (!entry.entered()) {
        warn_failed_to_acquire_thread(name);
        return failure;
    }
    if (PyErr_Occurred())
        return failure;
    return body();
}

inline PyThreadState **trampoline_slot(CurlObject *curl)
{
    return tovrel_get_thread_state_slot(curl);
}

inline PyThreadState **trampoline_slot(CurlMultiObject *multi)
{
    return tovrel_get_thread_state_slot_multi(multi);
}

// The same frame for the callback of a Curl or CurlMulti (the user data
// libcurl passes): it finds the owner's slot and the callable in `field`,
// and the body, called as body(owner, callable), only builds arguments and
// reads the result.  The callable is held for the call, which may unset
// it.  Without a callable (unset while libcurl still had the trampoline)
// the result is `idle`.
template <typename Owner, typename Result, typename Body>
Result run_trampoline(void *userdata, PyObject *Owner::*field, const char *name, Result failure, Result idle,
                      Body &&body)
{
    auto *owner = static_cast<Owner *>(userdata);
    return run_trampoline(trampoline_slot(owner), name, failure, [&]() -> Result {
        if (owner->*field == nullptr)
            return idle;
        Ref callable = Ref::newref(owner->*field);
        return body(owner, callable.get());
    });
}

template <typename Owner, typename Result, typename Body>
Result run_trampoline(void *userdata, PyObject *Owner::*field, const char *name, Result failure, Body &&body)
{
    return run_trampoline(userdata, field, name, failure, failure, std::forward<Body>(body));
}

// Callbacks that belong to no one handle (a MIME part's data, closing a
// pooled socket) may run on any thread that drives a transfer, so they
// enter through the per-thread API.  `fallback()` gives the result when
// Python cannot be called: shutting down, or an earlier exception pending.
struct AnyThread {};

template <typename Fallback, typename Body>
auto run_trampoline(AnyThread, Fallback &&fallback, Body &&body) -> decltype(body())
{
    if (!Py_IsInitialized() || Py_IsFinalizing())
        return fallback();
    GilStateHold gil;
    if (PyErr_Occurred())
        return fallback();
    return body();
}

// What libcurl gets as the user data of a callback option that is to call
// `callable`: the Curl itself, or for closing sockets a context that
// outlives it (made ready to call `callable`).  Null with an exception set,
// and nothing changed.
void *callback_user_data(CurlObject *self, const OptionRow &cb, PyObject *callable);
// The close-socket callable is gone: pooled connections close plainly.
void curl_forget_closesocket_callable(CurlObject *self);
// A pool owner (stack or share) keeps `curl`'s close-socket context alive
// until its own connections are closed.
int curl_keep_closesocket_context(PyObject **contexts, CurlObject *curl);

// Raise tovrel.error with a message inside a trampoline and report it.
void report_callback_error(const char *format, ...);
int callback_return_value_to_int(PyObject *result, const char *name, int *out);

// How an upload callable's caller words its faults: the two length
// formats take the returned and the wanted length (%ld each).
struct UploadChunkWording {
    const char *too_long;
    const char *encoded_too_long;
    const char *wrong_number;
    const char *wrong_type;
};
size_t copy_upload_chunk(PyObject *result, char *buffer, Py_ssize_t wanted, const UploadChunkWording &wording);
// A seek callable's result (null: it raised) as libcurl's seek code, or
// `failed`.  `invalid_format` takes the out-of-range code (%d).
int seek_result_code(PyObject *result, int failed, const char *invalid_format, const char *wrong_type);

// ---------------------------------------------------------------------------
// Multi stacks (multi.cpp)

int util_multi_detach_easies(CurlMultiObject *self, int close_handles, int ignore_errors);
// A Curl being closed leaves its stack.
void util_easy_detach_from_multi(CurlObject *curl);
void util_multi_close(CurlMultiObject *self);

// ---------------------------------------------------------------------------
// Shares (share.cpp)

// setopt(SHARE, share): the Curl attaches to the share, which keeps a weak
// reference to it.
PyObject *do_curl_setopt_share(CurlObject *self, PyObject *value);
// A Curl leaves its share: libcurl lets go of it (under the share's lock),
// then the share forgets the Curl and the Curl drops its reference.  A
// refusal from libcurl leaves the Curl attached, unless `forced` (it is
// going away).
CURLcode share_detach_easy(CurlObject *curl, bool forced);

// ---------------------------------------------------------------------------
// MIME (mime.cpp)

int curlmime_duphandle_incref_data_cb_owners(CurlObject *dup, CurlObject *source);
PyObject *do_curl_setopt_mimepost(CurlObject *self, PyObject *value);
CURLcode util_curl_unset_mimepost(CurlObject *self);
// The owners a duplicate's private MIME copy carries, taken off the handle
// just before libcurl frees that copy.
Ref util_curl_take_mime_copy_owners(CurlObject *self);
int util_curl_visit_mime_copy_owners(CurlObject *self, visitproc visit, void *arg);
// Frees a duplicate's private MIME copy (a finalizer's job: its free
// callables then run while everything they use is intact).
void util_curl_release_mime_copy(CurlObject *self);
