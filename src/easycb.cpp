// The trampolines through which libcurl calls the Python callables stored
// on a Curl object for its data path and its connections.
#include "tovrel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>

namespace {

// Calls `callable(arg)`, consuming the reference to `arg`.
Ref call_with(PyObject *callable, Ref arg)
{
    if (!arg)
        return Ref();
    return Ref::steal(PyObject_CallOneArg(callable, arg.get()));
}

// Calls `callable` with the argument tuple `format` builds.  Failing to
// build it is the trampoline's own error, reported like its others; only
// the callable's exceptions are left for the trampoline to deal with.
Ref call_with_built_args(PyObject *callable, const char *format, ...)
{
    va_list va;
    va_start(va, format);
    Ref args = Ref::steal(Py_VaBuildValue(format, va));
    va_end(va);
    if (!args) {
        print_callback_error_if_regular_exception();
        return Ref();
    }
    return Ref::steal(PyObject_Call(callable, args.get(), nullptr));
}

// ---------------------------------------------------------------------------
// Storage for memoryview delivery.
//
// A memoryview handed to a write or header callable must be unusable once
// the call returns, yet slices of it and buffers taken from it outlive a
// release() of the view itself.  So the view never points into libcurl's
// buffer: it points into this object's memory, which lives as long as any
// view of it.  The export count tells whether a view escaped the call; an
// escaped buffer is left to its views and a fresh one used next time.

struct CallbackBufferObject {
    PyObject_HEAD
    char *data;
    Py_ssize_t length;
    Py_ssize_t capacity;
    Py_ssize_t exports;
};

int callback_buffer_getbuffer(PyObject *op, Py_buffer *view, int flags)
{
    auto *self = reinterpret_cast<CallbackBufferObject *>(op);
    if (PyBuffer_FillInfo(view, op, self->data, self->length, 1, flags) < 0)
        return -1;
    ++self->exports;
    return 0;
}

void callback_buffer_releasebuffer(PyObject *op, Py_buffer *)
{
    --reinterpret_cast<CallbackBufferObject *>(op)->exports;
}

void callback_buffer_dealloc(PyObject *op)
{
    PyMem_Free(reinterpret_cast<CallbackBufferObject *>(op)->data);
    Py_TYPE(op)->tp_free(op);
}

PyBufferProcs callback_buffer_as_buffer = {
    .bf_getbuffer = callback_buffer_getbuffer,
    .bf_releasebuffer = callback_buffer_releasebuffer,
};

PyTypeObject CallbackBuffer_Type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "tovrel._CallbackBuffer",
    .tp_basicsize = sizeof(CallbackBufferObject),
    .tp_dealloc = callback_buffer_dealloc,
    .tp_as_buffer = &callback_buffer_as_buffer,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_free = PyObject_Free,
};

// A buffer holding a copy of `data`: the handle's cached one when no view
// of it is alive, else a new one.
Ref fill_callback_buffer(CurlObject *self, const char *data, Py_ssize_t length)
{
    auto *cached = reinterpret_cast<CallbackBufferObject *>(self->callback_buffer);
    Ref buffer;
    if (cached != nullptr && cached->exports == 0) {
        buffer = Ref::newref(self->callback_buffer);
    } else {
        if (PyType_Ready(&CallbackBuffer_Type) < 0)
            return Ref();
        buffer = Ref::steal(reinterpret_cast<PyObject *>(PyObject_New(CallbackBufferObject, &CallbackBuffer_Type)));
        if (!buffer)
            return Ref();
        auto *fresh = reinterpret_cast<CallbackBufferObject *>(buffer.get());
        fresh->data = nullptr;
        fresh->length = fresh->capacity = fresh->exports = 0;
        Py_XSETREF(self->callback_buffer, Py_NewRef(buffer.get()));
    }
    auto *target = reinterpret_cast<CallbackBufferObject *>(buffer.get());
    if (target->capacity < length) {
        char *grown = static_cast<char *>(PyMem_Realloc(target->data, static_cast<size_t>(length)));
        if (grown == nullptr) {
            PyErr_NoMemory();
            return Ref();
        }
        target->data = grown;
        target->capacity = length;
    }
    std::memcpy(target->data, data, static_cast<size_t>(length));
    target->length = length;
    return buffer;
}

// Release the view given to a callable, keeping the callable's own
// exception (if any) as the one pending.
void release_view(PyObject *view)
{
    // Made once: this runs for every chunk of a download, and building the
    // name anew each time (text decoding, hashing) costs more than the call.
    static PyObject *release_name = nullptr;
    SavedException callable_error;
    if (release_name == nullptr)
        release_name = PyUnicode_InternFromString("release");
    Ref result = release_name != nullptr ? Ref::steal(PyObject_CallMethodNoArgs(view, release_name)) : Ref();
    if (!result)
        PyErr_Clear();
}

// ---------------------------------------------------------------------------
// data-path trampolines

enum WriteTarget { WRITE_BODY = 0, WRITE_HEADER = 1 };

bool product_fits(size_t size, size_t nmemb, Py_ssize_t *product)
{
    size_t total;
    if (__builtin_mul_overflow(size, nmemb, &total) || total > static_cast<size_t>(PY_SSIZE_T_MAX))
        return false;
    *product = static_cast<Py_ssize_t>(total);
    return true;
}

size_t util_write_callback(int target, char *ptr, size_t size, size_t nmemb, void *userdata)
{
    PyObject *CurlObject::*field = target == WRITE_BODY ? &CurlObject::writefunction : &CurlObject::headerfunction;
    return run_trampoline(userdata, field, "util_write_callback", size_t(0),
                          [&](CurlObject *self, PyObject *callable) -> size_t {
        if (size == 0 || nmemb == 0)
            return 0;
        Py_ssize_t total;
        if (!product_fits(size, nmemb, &total)) {
            report_callback_error("integer overflow in write callback");
            return 0;
        }
        bool as_view = (target == WRITE_BODY ? self->writefunction_memoryview : self->headerfunction_memoryview) != 0;
        Ref arg;
        if (as_view) {
            Ref buffer = fill_callback_buffer(self, ptr, total);
            if (buffer)
                arg = Ref::steal(PyMemoryView_FromObject(buffer.get()));
        } else {
            arg = Ref::steal(PyBytes_FromStringAndSize(ptr, total));
        }
        if (!arg) {
            print_callback_error_if_regular_exception();
            return 0;
        }
        Ref result;
        {
            // Only the body's callable may send WebSocket frames.
            ScopedValue in_call(self->in_writefunction, target == WRITE_BODY ? 1 : self->in_writefunction);
            result = Ref::steal(PyObject_CallOneArg(callable, arg.get()));
        }
        if (as_view)
            release_view(arg.get());
        if (!result) {
            print_callback_error_if_regular_exception();
            return 0;
        }
        if (result.get() == Py_None)
            return static_cast<size_t>(total);
        if (PyLong_Check(result.get())) {
            long count = PyLong_AsLong(result.get());
            if (count == -1 && PyErr_Occurred()) {
                print_callback_error_if_regular_exception();
                return 0;
            }
            return static_cast<size_t>(count);
        }
        report_callback_error("write callback must return int or None");
        return 0;
    });
}

}  // namespace

size_t write_callback(char *ptr, size_t size, size_t nmemb, void *userdata)
{
    return util_write_callback(WRITE_BODY, ptr, size, nmemb, userdata);
}

size_t header_callback(char *ptr, size_t size, size_t nmemb, void *userdata)
{
    return util_write_callback(WRITE_HEADER, ptr, size, nmemb, userdata);
}

namespace {

constexpr char read_callback_wrong_type[] =
    "read callback must return an object supporting the buffer protocol (e.g. a byte string) or an ASCII-only "
    "Unicode string";

constexpr UploadChunkWording read_callback_wording = {
    .too_long = "invalid return value for read callback (%ld bytes returned when at most %ld bytes were wanted)",
    .encoded_too_long =
        "invalid return value for read callback (%ld bytes returned after encoding to ascii when "
        "at most %ld bytes were wanted)",
    .wrong_number = read_callback_wrong_type,
    .wrong_type = read_callback_wrong_type,
};

}  // namespace

size_t read_callback(char *ptr, size_t size, size_t nmemb, void *userdata)
{
    return run_trampoline(userdata, &CurlObject::readfunction, "read_callback", size_t(CURL_READFUNC_ABORT),
                          [&](CurlObject *, PyObject *callable) -> size_t {
        if (size == 0 || nmemb == 0)
            return CURL_READFUNC_ABORT;
        Py_ssize_t wanted;
        if (!product_fits(size, nmemb, &wanted)) {
            report_callback_error("integer overflow in read callback");
            return CURL_READFUNC_ABORT;
        }
        Ref result = call_with(callable, Ref::steal(PyLong_FromLong(static_cast<int>(wanted))));
        if (!result) {
            print_callback_error_if_regular_exception();
            return CURL_READFUNC_ABORT;
        }
        return copy_upload_chunk(result.get(), ptr, wanted, read_callback_wording);
    });
}

int seek_callback(void *userdata, curl_off_t offset, int origin)
{
    return run_trampoline(userdata, &CurlObject::seekfunction, "seek_callback", CURL_SEEKFUNC_CANTSEEK,
                          [&](CurlObject *, PyObject *callable) -> int {
        Ref result = Ref::steal(PyObject_CallFunction(callable, "Li", static_cast<long long>(offset), origin));
        return seek_result_code(result.get(), CURL_SEEKFUNC_CANTSEEK,
                                "invalid return value for seek callback %d not in (0, 1, 2)",
                                "seek callback must return 0 (CURL_SEEKFUNC_OK), 1 (CURL_SEEKFUNC_FAIL), 2 "
                                "(CURL_SEEKFUNC_CANTSEEK) or None");
    });
}

namespace {

// None continues, an int is the verdict, anything else its truth value.
int progress_verdict(PyObject *result)
{
    if (result == Py_None)
        return 0;
    if (PyLong_Check(result)) {
        long value = PyLong_AsLong(result);
        if (value == -1 && PyErr_Occurred()) {
            print_callback_error_if_regular_exception();
            return 1;
        }
        return static_cast<int>(value);
    }
    int truth = PyObject_IsTrue(result);
    if (truth < 0) {
        print_callback_error_if_regular_exception();
        return -1;
    }
    return truth;
}

template <typename Count>
int report_progress(void *userdata, PyObject *CurlObject::*field, const char *name, const char *format, Count dltotal,
                    Count dlnow, Count ultotal, Count ulnow)
{
    return run_trampoline(userdata, field, name, 1, [&](CurlObject *, PyObject *callable) -> int {
        Ref result = Ref::steal(PyObject_CallFunction(callable, format, dltotal, dlnow, ultotal, ulnow));
        if (!result) {
            print_callback_error_if_regular_exception();
            return 1;
        }
        return progress_verdict(result.get());
    });
}

}  // namespace

int progress_callback(void *userdata, double dltotal, double dlnow, double ultotal, double ulnow)
{
    return report_progress(userdata, &CurlObject::progressfunction, "progress_callback", "dddd", dltotal, dlnow,
                           ultotal, ulnow);
}

int xferinfo_callback(void *userdata, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow)
{
    return report_progress(userdata, &CurlObject::xferinfofunction, "xferinfo_callback", "LLLL",
                           static_cast<long long>(dltotal), static_cast<long long>(dlnow),
                           static_cast<long long>(ultotal), static_cast<long long>(ulnow));
}

int debug_callback(CURL *, curl_infotype type, char *data, size_t size, void *userdata)
{
    return run_trampoline(userdata, &CurlObject::debugfunction, "debug_callback", 0,
                          [&](CurlObject *, PyObject *callable) -> int {
        if (size > static_cast<size_t>(INT_MAX)) {
            report_callback_error("integer overflow in debug callback");
            return 0;
        }
        Ref result = Ref::steal(
            PyObject_CallFunction(callable, "iy#", static_cast<int>(type), data, static_cast<Py_ssize_t>(size)));
        if (!result)
            print_callback_error_if_regular_exception();
        return 0;
    });
}

curlioerr ioctl_callback(CURL *, int cmd, void *userdata)
{
    return run_trampoline(userdata, &CurlObject::ioctlfunction, "ioctl_callback", CURLIOE_FAILRESTART,
                          [&](CurlObject *, PyObject *callable) -> curlioerr {
        Ref result = call_with(callable, Ref::steal(PyLong_FromLong(cmd)));
        if (!result) {
            print_callback_error_if_regular_exception();
            return CURLIOE_FAILRESTART;
        }
        if (result.get() == Py_None)
            return CURLIOE_OK;
        if (!PyLong_Check(result.get()))
            return CURLIOE_FAILRESTART;
        long value = PyLong_AsLong(result.get());
        if (value == -1 && PyErr_Occurred()) {
            print_callback_error_if_regular_exception();
            return CURLIOE_FAILRESTART;
        }
        int code = static_cast<int>(value);
        if (static_cast<unsigned int>(code) > CURLIOE_FAILRESTART)
            report_callback_error("ioctl callback returned invalid value");
        return static_cast<curlioerr>(code);
    });
}

namespace {

// ---------------------------------------------------------------------------
// connection trampolines

// The address libcurl is about to connect to, as the open-socket callable
// sees it: (host, port[, flowinfo, scope_id]) or the UNIX socket path.
Ref socket_address(const struct sockaddr *address)
{
    char text[INET6_ADDRSTRLEN];
    switch (address->sa_family) {
    case AF_INET: {
        const auto *in = reinterpret_cast<const sockaddr_in *>(address);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr) {
            PyErr_SetFromErrno(ErrorObject);
            return Ref();
        }
        return Ref::steal(Py_BuildValue("(si)", text, ntohs(in->sin_port)));
    }
    case AF_INET6: {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(address);
        if (inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text) == nullptr) {
            PyErr_SetFromErrno(ErrorObject);
            return Ref();
        }
        return Ref::steal(
            Py_BuildValue("(siII)", text, ntohs(in6->sin6_port), ntohl(in6->sin6_flowinfo), ntohl(in6->sin6_scope_id)));
    }
    case AF_UNIX: {
        const auto *un = reinterpret_cast<const sockaddr_un *>(address);
        return Ref::steal(PyBytes_FromStringAndSize(
            un->sun_path, static_cast<Py_ssize_t>(strnlen(un->sun_path, sizeof un->sun_path))));
    }
    default:
        PyErr_SetString(ErrorObject, "Unsupported address family");
        return Ref();
    }
}

// An int that can be a descriptor: a bool is an int too, but no descriptor.
bool is_descriptor_int(PyObject *obj)
{
    return PyLong_Check(obj) && !PyBool_Check(obj);
}

// The descriptor libcurl gets for what the open-socket callable returned:
// an int is handed over as it is, a socket object's descriptor duplicated
// so that the object may still close its own.
curl_socket_t socket_from_result(PyObject *result)
{
    curl_socket_t sock;
    if (is_descriptor_int(result)) {
        if (PyLong_AsCurlSocket(result, &sock) < 0) {
            print_callback_error_if_regular_exception();
            return CURL_SOCKET_BAD;
        }
        return sock;
    }
    Ref fileno_method = Ref::steal(PyObject_GetAttrString(result, "fileno"));
    if (!fileno_method) {
        if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
            PyErr_Clear();
            PyErr_SetString(ErrorObject, "Open socket callback's return value must be a socket");
        }
        print_callback_error_if_regular_exception();
        return CURL_SOCKET_BAD;
    }
    Ref fileno = Ref::steal(PyObject_CallNoArgs(fileno_method.get()));
    if (!fileno) {
        print_callback_error_if_regular_exception();
        return CURL_SOCKET_BAD;
    }
    if (!is_descriptor_int(fileno.get())) {
        report_callback_error("Open socket callback returned an object whose fileno method did not return an integer");
        return CURL_SOCKET_BAD;
    }
    if (PyLong_AsCurlSocket(fileno.get(), &sock) < 0) {
        print_callback_error_if_regular_exception();
        return CURL_SOCKET_BAD;
    }
    return dup(sock);
}

}  // namespace

curl_socket_t opensocket_callback(void *userdata, curlsocktype purpose, struct curl_sockaddr *address)
{
    return run_trampoline(userdata, &CurlObject::opensocketfunction, "opensocket_callback", CURL_SOCKET_BAD,
                          [&](CurlObject *, PyObject *callable) -> curl_socket_t {
        Ref addr = socket_address(&address->addr);
        Ref described = addr ? Ref::steal(PyObject_CallFunction(curl_sockaddr_type, "iiiO", address->family,
                                                                address->socktype, address->protocol, addr.get()))
                             : Ref();
        Ref result = described
                         ? Ref::steal(PyObject_CallFunction(callable, "iO", static_cast<int>(purpose), described.get()))
                         : Ref();
        if (!result) {
            print_callback_error_if_regular_exception();
            return CURL_SOCKET_BAD;
        }
        return socket_from_result(result.get());
    });
}

namespace {

// Results of the callables whose exceptions stay pending (the method that
// started the transfer raises them) and whose non-int results only earn a
// line on stderr: both end in `failure`.
int int_result(PyObject *result, const char *name, int failure)
{
    int value;
    if (callback_return_value_to_int(result, name, &value) < 0)
        return failure;
    return value;
}

}  // namespace

int sockopt_cb(void *userdata, curl_socket_t fd, curlsocktype purpose)
{
    return run_trampoline(userdata, &CurlObject::sockoptfunction, "sockopt_cb", CURL_SOCKOPT_ERROR,
                          [&](CurlObject *, PyObject *callable) -> int {
        Ref result = call_with_built_args(callable, "(Ni)", PyLong_FromCurlSocket(fd), static_cast<int>(purpose));
        return int_result(result.get(), "sockopt", -1);
    });
}

namespace {

// ---------------------------------------------------------------------------
// Closing sockets.
//
// libcurl copies the close-socket callback and its user data into every
// connection, and a connection may outlive the Curl that opened it (in a
// multi stack's or a share's pool) or the setting itself (unset, reset).
// So the user data is not the Curl but this small context, kept alive by
// the Curl and by every pool its connections may sit in, and the trampoline
// takes the interpreter lock through the per-thread API rather than a
// Curl's slot.

struct CloseSocketContextObject {
    PyObject_HEAD
    PyObject *callable;  // null: close sockets without calling Python
};

int closesocket_context_traverse(PyObject *op, visitproc visit, void *arg)
{
    Py_VISIT(reinterpret_cast<CloseSocketContextObject *>(op)->callable);
    return 0;
}

int closesocket_context_clear(PyObject *op)
{
    Py_CLEAR(reinterpret_cast<CloseSocketContextObject *>(op)->callable);
    return 0;
}

void closesocket_context_dealloc(PyObject *op)
{
    PyObject_GC_UnTrack(op);
    closesocket_context_clear(op);
    Py_TYPE(op)->tp_free(op);
}

PyTypeObject CloseSocketContext_Type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "tovrel._CloseSocketContext",
    .tp_basicsize = sizeof(CloseSocketContextObject),
    .tp_dealloc = closesocket_context_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
    .tp_traverse = closesocket_context_traverse,
    .tp_clear = closesocket_context_clear,
    .tp_free = PyObject_GC_Del,
};

int close_socket_without_python(curl_socket_t fd)
{
    return close(fd) == 0 ? 0 : 1;
}

}  // namespace

int closesocket_callback(void *userdata, curl_socket_t fd)
{
    auto *context = static_cast<CloseSocketContextObject *>(userdata);
    // Without Python (shutting down, an earlier exception pending that
    // must reach the caller first) the socket is still closed.
    auto close_plainly = [fd] { return close_socket_without_python(fd); };
    return run_trampoline(AnyThread{}, close_plainly, [&]() -> int {
        if (context->callable == nullptr)
            return close_plainly();
        Ref callable = Ref::newref(context->callable);
        Ref fd_object = Ref::steal(PyLong_FromCurlSocket(fd));
        Ref value = fd_object ? Ref::steal(PyObject_CallOneArg(callable.get(), fd_object.get())) : Ref();
        return int_result(value.get(), "closesocket", 1);
    });
}

namespace {

// Keep `curl`'s close-socket context alive in a pool owner's set.
int keep_closesocket_context(PyObject **contexts, CurlObject *curl)
{
    if (curl->closesocket_context == nullptr)
        return 0;
    if (*contexts == nullptr) {
        *contexts = PySet_New(nullptr);
        if (*contexts == nullptr)
            return -1;
    }
    return PySet_Add(*contexts, curl->closesocket_context);
}

// ---------------------------------------------------------------------------

// A key record as a KhKey, or None when libcurl has none.
Ref host_key(const struct curl_khkey *key)
{
    if (key == nullptr)
        return Ref::newref(Py_None);
    Py_ssize_t length = key->len ? static_cast<Py_ssize_t>(key->len) : static_cast<Py_ssize_t>(strlen(key->key));
    return Ref::steal(PyObject_CallFunction(khkey_type, "y#i", key->key, length, static_cast<int>(key->keytype)));
}

}  // namespace

int ssh_key_cb(CURL *, const struct curl_khkey *knownkey, const struct curl_khkey *foundkey, enum curl_khmatch match,
               void *userdata)
{
    return run_trampoline(userdata, &CurlObject::ssh_keyfunction, "ssh_key_cb", int(CURLKHSTAT_REJECT),
                          [&](CurlObject *, PyObject *callable) -> int {
        Ref known = host_key(knownkey);
        Ref found = known ? host_key(foundkey) : Ref();
        if (!found)
            return -1;
        Ref result = call_with_built_args(callable, "(OOi)", known.get(), found.get(), static_cast<int>(match));
        return int_result(result.get(), "ssh key", -1);
    });
}

int prereq_callback(void *userdata, char *primary_ip, char *local_ip, int primary_port, int local_port)
{
    return run_trampoline(userdata, &CurlObject::prereqfunction, "prereq_callback", CURL_PREREQFUNC_ABORT,
                          [&](CurlObject *, PyObject *callable) -> int {
        Ref result = call_with_built_args(callable, "(ssii)", primary_ip, local_ip, primary_port, local_port);
        return int_result(result.get(), "prereq", -1);
    });
}

int fnmatch_callback(void *userdata, const char *pattern, const char *string)
{
    return run_trampoline(userdata, &CurlObject::fnmatch_function, "fnmatch_callback", CURL_FNMATCHFUNC_FAIL,
                          [&](CurlObject *, PyObject *callable) -> int {
        Ref result = call_with_built_args(callable, "(yy)", pattern, string);
        return int_result(result.get(), "fnmatch", CURL_FNMATCHFUNC_FAIL);
    });
}

int resolver_start_callback(void *, void *, void *userdata)
{
    return run_trampoline(userdata, &CurlObject::resolver_start_function, "resolver_start_callback", 1,
                          [&](CurlObject *, PyObject *callable) -> int {
        Ref result = Ref::steal(PyObject_CallNoArgs(callable));
        if (!result) {
            print_callback_error_if_regular_exception();
            return 1;
        }
        if (result.get() == Py_None)
            return 0;
        return int_result(result.get(), "resolver_start", 1);
    });
}

int trailer_callback(struct curl_slist **list, void *userdata)
{
    *list = nullptr;
    return run_trampoline(userdata, &CurlObject::trailerfunction, "trailer_callback", CURL_TRAILERFUNC_ABORT,
                          [&](CurlObject *, PyObject *callable) -> int {
        Ref result = Ref::steal(PyObject_CallNoArgs(callable));
        if (!result) {
            print_callback_error_if_regular_exception();
            return CURL_TRAILERFUNC_ABORT;
        }
        if (result.get() == Py_None)
            return CURL_TRAILERFUNC_OK;
        int kind = PyListOrTuple_Check(result.get());
        if (kind == NOT_LIST_OR_TUPLE) {
            report_callback_error("trailer callback must return None or a list/tuple of header strings");
            return CURL_TRAILERFUNC_ABORT;
        }
        Py_ssize_t count = PyListOrTuple_Size(result.get(), kind);
        struct curl_slist *trailers = tovrel_list_or_tuple_to_slist(kind, result.get(), count);
        if (trailers == nullptr && PyErr_Occurred()) {
            print_callback_error_if_regular_exception();
            return CURL_TRAILERFUNC_ABORT;
        }
        *list = trailers;  // libcurl frees it
        return CURL_TRAILERFUNC_OK;
    });
}

// ---------------------------------------------------------------------------

void *callback_user_data(CurlObject *self, const OptionRow &cb, PyObject *callable)
{
    if (cb.option != CURLOPT_CLOSESOCKETFUNCTION)
        return self;
    if (self->closesocket_context == nullptr) {
        if (PyType_Ready(&CloseSocketContext_Type) < 0)
            return nullptr;
        auto *context = PyObject_GC_New(CloseSocketContextObject, &CloseSocketContext_Type);
        if (context == nullptr)
            return nullptr;
        context->callable = nullptr;
        PyObject_GC_Track(context);
        self->closesocket_context = reinterpret_cast<PyObject *>(context);
    }
    // Connections this handle opens from now on may sit in the pool of its
    // stack or share after the handle is gone.
    if ((self->multi_stack != nullptr &&
         keep_closesocket_context(&self->multi_stack->closesocket_contexts, self) < 0) ||
        (self->share != nullptr && keep_closesocket_context(&self->share->closesocket_contexts, self) < 0))
        return nullptr;
    auto *context = reinterpret_cast<CloseSocketContextObject *>(self->closesocket_context);
    Py_XSETREF(context->callable, Py_NewRef(callable));
    return context;
}

void curl_forget_closesocket_callable(CurlObject *self)
{
    if (self->closesocket_context != nullptr)
        Py_CLEAR(reinterpret_cast<CloseSocketContextObject *>(self->closesocket_context)->callable);
}

int curl_keep_closesocket_context(PyObject **contexts, CurlObject *curl)
{
    return keep_closesocket_context(contexts, curl);
}

void report_callback_error(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    Ref message = Ref::steal(PyUnicode_FromFormatV(format, args));
    va_end(args);
    if (message)
        PyErr_SetObject(ErrorObject, message.get());
    print_callback_error_if_regular_exception();
}

int callback_return_value_to_int(PyObject *result, const char *name, int *out)
{
    if (result == nullptr)
        return -1;
    if (PyLong_Check(result)) {
        long value = PyLong_AsLong(result);
        if (value == -1 && PyErr_Occurred())
            return -1;
        *out = static_cast<int>(value);
        return 0;
    }
    Ref repr = Ref::steal(PyObject_Repr(result));
    if (!repr)
        return -1;
    Text text;
    const char *printed = "<unprintable>";
    if (text.from(repr.get(), false) == 0)
        printed = text.data();
    else
        PyErr_Clear();  // a repr that is not plain ASCII still deserves a line on stderr
    fprintf(stderr, "%s callback returned %s which is not an integer\n", name, printed);
    return -1;
}
