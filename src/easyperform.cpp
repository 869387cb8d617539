// Running transfers and raw connection I/O on a Curl object: perform, send,
// recv, recv_into, pause and unpause.
#include "tovrel.h"

#include <cstring>

namespace {

CurlObject *as_curl(PyObject *op)
{
    return reinterpret_cast<CurlObject *>(op);
}

CURLcode perform_easy_send(CurlObject *self, const void *data, size_t length, size_t *sent)
{
    CurlCallUnlocked unlocked(self);
    return curl_easy_send(self->handle, data, length, sent);
}

// Receive into `buffer`; the received count, or -1 with an exception set.
Py_ssize_t perform_easy_recv(CurlObject *self, char *buffer, Py_ssize_t size)
{
    size_t received = 0;
    CURLcode code;
    {
        FreshErrorBuffer fresh(self);
        {
            CurlCallUnlocked unlocked(self);
            code = curl_easy_recv(self->handle, buffer, static_cast<size_t>(size), &received);
        }
        if (check_pending_python_exception_or_signal() < 0 || check_easy_recv_send_result(self, code) < 0)
            return -1;
    }
    return static_cast<Py_ssize_t>(received);
}

PyObject *do_curl_pause_internal(CurlObject *self, int bitmask, const char *name)
{
    if (check_curl_state(self, STATE_NEED_HANDLE, name) < 0)
        return nullptr;
    // From the running transfer's own callbacks this is how a transfer is
    // paused; from any other thread it would race libcurl.
    if (check_curl_not_running_elsewhere(self, name) < 0)
        return nullptr;
    CURLcode code;
    {
        // libcurl may deliver held data to the write callback right here.
        CurlCallUnlocked unlocked(self);
        code = curl_easy_pause(self->handle, bitmask);
    }
    if (check_pending_python_exception_or_signal() < 0)
        return nullptr;
    if (code != CURLE_OK)
        return raise_code_and_text(code, "pause/unpause failed");
    Py_RETURN_NONE;
}

}  // namespace

PyObject *do_curl_perform(PyObject *op, PyObject *)
{
    CurlObject *self = as_curl(op);
    if (check_curl_state(self, STATE_NEED_HANDLE | STATE_NOT_RUNNING, "perform") < 0)
        return nullptr;
    // The buffer reports this transfer's failure, or nothing.
    self->error[0] = '\0';
    CURLcode code;
    {
        CurlCallUnlocked unlocked(self);
        code = curl_easy_perform(self->handle);
    }
    if (check_pending_python_exception_or_signal() < 0)
        return nullptr;
    if (code != CURLE_OK) {
        create_and_set_error_object(self, code);
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject *do_curl_send(PyObject *op, PyObject *args)
{
    CurlObject *self = as_curl(op);
    BufferView data;
    if (!PyArg_ParseTuple(args, "y*:send", data.view()))
        return nullptr;
    data.adopt();
    if (check_curl_state(self, STATE_NEED_HANDLE | STATE_NOT_RUNNING, "send") < 0)
        return nullptr;
    size_t sent = 0;
    FreshErrorBuffer fresh(self);
    CURLcode code = perform_easy_send(self, data.buf(), static_cast<size_t>(data.len()), &sent);
    if (check_pending_python_exception_or_signal() < 0 || check_easy_recv_send_result(self, code) < 0)
        return nullptr;
    return PyLong_FromSize_t(sent);
}

PyObject *do_curl_recv(PyObject *op, PyObject *args)
{
    CurlObject *self = as_curl(op);
    Py_ssize_t size;
    if (parse_receive_args(self, args, "n:recv", "recv", &size) < 0)
        return nullptr;
    if (size == 0)
        return PyBytes_FromStringAndSize(nullptr, 0);
    BytesWriter writer(size);
    if (!writer)
        return nullptr;
    Py_ssize_t received = perform_easy_recv(self, writer.data(), size);
    if (received < 0)
        return nullptr;
    return writer.finish(received).release();
}

int parse_receive_args(CurlObject *self, PyObject *args, const char *format, const char *name, Py_ssize_t *size)
{
    if (!PyArg_ParseTuple(args, format, size))
        return -1;
    if (*size < 0) {
        PyErr_Format(PyExc_ValueError, "negative buffersize in %s", name);
        return -1;
    }
    return check_curl_state(self, STATE_NEED_HANDLE | STATE_NOT_RUNNING, name);
}

int parse_receive_into_args(CurlObject *self, PyObject *args, PyObject *kwds, const char *format, const char *name,
                            BufferView &buffer, Py_ssize_t *nbytes)
{
    static const char *keywords[] = {"buffer", "nbytes", nullptr};
    *nbytes = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, format, const_cast<char **>(keywords), buffer.view(), nbytes))
        return -1;
    buffer.adopt();
    if (*nbytes < 0) {
        PyErr_Format(PyExc_ValueError, "negative buffersize in %s", name);
        return -1;
    }
    if (*nbytes == 0)
        *nbytes = buffer.len();
    else if (*nbytes > buffer.len()) {
        PyErr_SetString(PyExc_ValueError, "buffer too small for requested bytes");
        return -1;
    }
    return check_curl_state(self, STATE_NEED_HANDLE | STATE_NOT_RUNNING, name);
}

PyObject *do_curl_recv_into(PyObject *op, PyObject *args, PyObject *kwds)
{
    CurlObject *self = as_curl(op);
    BufferView buffer;
    Py_ssize_t nbytes;
    if (parse_receive_into_args(self, args, kwds, "w*|n:recv_into", "recv_into", buffer, &nbytes) < 0)
        return nullptr;
    if (nbytes == 0)
        return PyLong_FromLong(0);
    Py_ssize_t received = perform_easy_recv(self, static_cast<char *>(buffer.buf()), nbytes);
    if (received < 0)
        return nullptr;
    return PyLong_FromSsize_t(received);
}

PyObject *do_curl_pause(PyObject *op, PyObject *args)
{
    int bitmask = CURLPAUSE_ALL;
    if (!PyArg_ParseTuple(args, "|i:pause", &bitmask))
        return nullptr;
    return do_curl_pause_internal(as_curl(op), bitmask, "pause");
}

PyObject *do_curl_unpause(PyObject *op, PyObject *)
{
    return do_curl_pause_internal(as_curl(op), CURLPAUSE_CONT, "unpause");
}

// ---------------------------------------------------------------------------
// Collecting the body
//
// perform_rb() and perform_rs() hand libcurl a write callback of their own:
// it appends to memory outside the interpreter, so a transfer whose body is
// collected never takes the interpreter lock for its data, and the result
// is made once, at the end.  The callback stays installed afterwards, in
// the place of the write callable it replaced, and drops what later
// transfers deliver.

struct CollectedBody {
    char *data = nullptr;
    size_t length = 0;
    size_t capacity = 0;
    bool out_of_memory = false;

    CollectedBody() = default;
    CollectedBody(const CollectedBody &) = delete;
    CollectedBody &operator=(const CollectedBody &) = delete;
    ~CollectedBody() { PyMem_RawFree(data); }

    bool append(const char *chunk, size_t size)
    {
        if (size > capacity - length) {
            size_t wanted;
            if (__builtin_add_overflow(length, size, &wanted) || wanted > static_cast<size_t>(PY_SSIZE_T_MAX))
                return false;
            // Most bodies come in one piece: the first is given just its size.
            size_t grown = capacity == 0 ? wanted : capacity;
            while (grown < wanted)
                grown = grown > static_cast<size_t>(PY_SSIZE_T_MAX) / 2 ? wanted : grown * 2;
            // The raw allocator: this runs without the interpreter lock.
            char *larger = static_cast<char *>(PyMem_RawRealloc(data, grown));
            if (larger == nullptr)
                return false;
            data = larger;
            capacity = grown;
        }
        std::memcpy(data + length, chunk, size);
        length += size;
        return true;
    }
};

namespace {

// libcurl's write callback while the collector is installed; its user data
// is the Curl object.  Runs with the interpreter lock released.
size_t collect_body(char *ptr, size_t size, size_t nmemb, void *userdata)
{
    CollectedBody *body = as_curl(static_cast<PyObject *>(userdata))->collected_body;
    size_t total;
    if (__builtin_mul_overflow(size, nmemb, &total))
        return 0;
    // Outside perform_rb() (a later perform(), a stack, a duplicate of the
    // handle) the data goes nowhere.
    if (body == nullptr || total == 0)
        return total;
    if (!body->append(ptr, total)) {
        body->out_of_memory = true;
        return 0;
    }
    return total;
}

// What the write-callable field holds while the collector is installed:
// the handle has a write callback, just not one that calls into Python.
PyObject *collector_marker()
{
    static PyMethodDef marker_def = {"_collected_body", [](PyObject *, PyObject *) -> PyObject * { Py_RETURN_NONE; },
                                     METH_O, nullptr};
    static PyObject *marker = nullptr;
    if (marker == nullptr)
        marker = PyCFunction_New(&marker_def, nullptr);
    return marker;
}

// Install the collector as setting WRITEDATA would install a writer: it
// replaces, and releases, the write callable set before (last, as its
// release may run any code), with the memoryview flag cleared.
int install_body_collector(CurlObject *self)
{
    PyObject *marker = collector_marker();
    if (marker == nullptr)
        return -1;
    if (self->writefunction == marker)
        return 0;  // in place since an earlier call
    FreshErrorBuffer fresh(self);
    CURLcode code = curl_easy_setopt(self->handle, CURLOPT_WRITEFUNCTION, collect_body);
    if (code == CURLE_OK)
        code = curl_easy_setopt(self->handle, CURLOPT_WRITEDATA, self);
    if (code != CURLE_OK) {
        create_and_set_error_object(self, code);
        return -1;
    }
    self->writefunction_memoryview = 0;
    Py_XSETREF(self->writefunction, Py_NewRef(marker));
    return 0;
}

// Points the handle's collector at a body for one perform().
class CollectingInto {
public:
    CollectingInto(CurlObject *self, CollectedBody *body) : self_(self)
    {
        // A handle on a stack is driven there, by another thread perhaps;
        // perform() refuses it anyway.
        if (self_->multi_stack == nullptr)
            self_->collected_body = body;
    }
    CollectingInto(const CollectingInto &) = delete;
    CollectingInto &operator=(const CollectingInto &) = delete;
    ~CollectingInto() { self_->collected_body = nullptr; }

private:
    CurlObject *self_;
};

// Perform, collecting the body; -1 with an exception set.
int perform_collecting(PyObject *op, CollectedBody *body)
{
    CurlObject *self = as_curl(op);
    // Refusals read as those of the setopt() that installs the writer.
    if (check_curl_state(self, STATE_NEED_HANDLE | STATE_NOT_RUNNING, "setopt") < 0 || install_body_collector(self) < 0)
        return -1;
    Ref performed;
    {
        CollectingInto collecting(self, body);
        performed = Ref::steal(do_curl_perform(op, nullptr));
    }
    if (!performed)
        return -1;
    if (body->out_of_memory) {
        PyErr_NoMemory();
        return -1;
    }
    return 0;
}

}  // namespace

PyObject *do_curl_perform_rb(PyObject *op, PyObject *)
{
    CollectedBody body;
    if (perform_collecting(op, &body) < 0)
        return nullptr;
    return PyBytes_FromStringAndSize(body.data, static_cast<Py_ssize_t>(body.length));
}

PyObject *do_curl_perform_rs(PyObject *op, PyObject *)
{
    CollectedBody body;
    if (perform_collecting(op, &body) < 0)
        return nullptr;
    return PyUnicode_DecodeUTF8(body.data, static_cast<Py_ssize_t>(body.length), "strict");
}
