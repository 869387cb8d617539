// The CurlMulti type: a libcurl multi stack and the Curl objects on it.
#include "tovrel.h"
#include "docstrings.h"

#include <poll.h>

#include <algorithm>
#include <climits>

namespace {

// An unchecked cast, used by the slots and methods of this type on the object they were called
// with.
CurlMultiObject *as_multi(PyObject *op)
{
    return reinterpret_cast<CurlMultiObject *>(op);
}

void assert_multi_state(CurlMultiObject *self)
{
    assert(PyObject_TypeCheck(self, p_CurlMulti_Type));
    // A non-null state marks a stack that is being driven, and implies that the multi handle is
    // live.
    assert(self->state == nullptr || self->multi_handle != nullptr);
    (void)self;
}

// Admitted from the driving thread's own callbacks only.
constexpr int STATE_NOT_RUNNING_ELSEWHERE = 4;

// The flags combine. STATE_NOT_RUNNING refuses while state is set or call_depth is positive, even
// from the driving thread's own callbacks; STATE_NOT_RUNNING_ELSEWHERE goes by busy_elsewhere
// instead. The result is 0 or whatever refuse returns.
int multi_require_state(CurlMultiObject *self, int flags, const char *name)
{
    assert_multi_state(self);
    if ((flags & STATE_NEED_HANDLE) && self->multi_handle == nullptr)
        return refuse(name, "no multi handle");
    if (((flags & STATE_NOT_RUNNING) && (self->state != nullptr || self->call_depth > 0)) ||
        ((flags & STATE_NOT_RUNNING_ELSEWHERE) && busy_elsewhere(self->state)))
        return refuse(name, "multi_perform() is currently running");
    return 0;
}

// The checks run in this order, and the first that applies gives the message: a running stack, a
// closed stack, a running Curl, then a Curl on a different stack. A Curl already on this stack
// passes, and add_handle and remove_handle each decide what that means for them.
int multi_check_membership_change(CurlMultiObject *self, CurlObject *curl)
{
    const char *refusal = nullptr;
    if (self->state != nullptr || self->call_depth > 0)
        refusal = "cannot add/remove handle - multi_perform() already running";
    else if (self->multi_handle == nullptr)
        refusal = "cannot add/remove handle - multi-stack is closed";
    else if (curl->state != nullptr || curl->call_depth > 0)
        refusal = "cannot add/remove handle - perform() of curl object already running";
    else if (curl->multi_stack != nullptr && curl->multi_stack != self)
        refusal = "cannot add/remove handle - curl object already on another multi-stack";
    if (refusal == nullptr)
        return 0;
    PyErr_SetString(ErrorObject, refusal);
    return -1;
}

// Leaving the stack, in three steps: libcurl removes the member's handle
// (callbacks may run: the stack is marked busy), the stack drops it from its
// set, and the Curl forgets the stack.

CURLMcode remove_with_lock_released(CurlMultiObject *self, CurlObject *curl)
{
    ReleasedLock unlocked(&self->state);
    // Callbacks run during this call can re-enter Python, which is why the lock is released and
    // the stack is marked busy around it.
    return curl_multi_remove_handle(self->multi_handle, curl->handle);
}

void discard_member(CurlMultiObject *self, CurlObject *curl)
{
    // Errors from discarding are cleared. A null set, as left by util_multi_detach_easies, is
    // skipped.
    if (self->easy_members != nullptr && PySet_Discard(self->easy_members, reinterpret_cast<PyObject *>(curl)) < 0)
        PyErr_Clear();
}

void forget_stack(CurlMultiObject *self, CurlObject *curl)
{
    // The stack link is cleared only when it points to this stack, but the weak reference is
    // dropped either way.
    if (curl->multi_stack == self)
        curl->multi_stack = nullptr;
    Py_CLEAR(curl->multi_weakref);
}

// ---------------------------------------------------------------------------
// construction and destruction

PyObject *do_multi_new(PyTypeObject *type, PyObject *args, PyObject *kwds)
{
    // Stays 0 for subclasses: only an exact CurlMulti parses its arguments here, and close_handles
    // is keyword-only.
    int close_handles = 0;
    if (type == p_CurlMulti_Type) {
        static const char *keywords[] = {"close_handles", nullptr};
        if (!PyArg_ParseTupleAndKeywords(args, kwds, "|$p:CurlMulti", const_cast<char **>(keywords), &close_handles))
            return nullptr;
    }
    // Any early return after this point frees the partly built object through its dealloc, which
    // copes with the fields left null.
    Ref object = Ref::steal(type->tp_alloc(type, 0));
    if (!object)
        return nullptr;
    CurlMultiObject *self = as_multi(object.get());
    self->easy_members = PySet_New(nullptr);
    if (self->easy_members == nullptr)
        return nullptr;
    self->assignments = PyDict_New();
    if (self->assignments == nullptr)
        return nullptr;
    self->multi_handle = curl_multi_init();
    if (self->multi_handle == nullptr) {
        // The object is released before the error is set, so its dealloc runs while no exception
        // from this call is pending.
        object.reset();
        PyErr_SetString(ErrorObject, "initializing curl-multi failed");
        return nullptr;
    }
    // Read by close(), which passes it on to util_multi_detach_easies.
    self->close_handles = close_handles;
    return object.release();
}

}  // namespace

// Detaches every Curl whose stack link points to this stack. close_handles also calls each one's
// close(), and ignore_errors decides whether a failing close() aborts the loop or is cleared.
// Returns -1 only when the list copy fails or a close() error is not ignored; in both cases the
// set stays in place.
int util_multi_detach_easies(CurlMultiObject *self, int close_handles, int ignore_errors)
{
    if (self->easy_members == nullptr)
        return 0;
    // The set is copied into a list first, because removal callbacks and close() calls may change
    // the set while it is being walked; the list also keeps each member alive.
    Ref members = Ref::steal(PySequence_List(self->easy_members));
    if (!members)
        return -1;
    // An exception a callback leaves during the removals is raised once
    // every member is detached.
    FirstException pending;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(members.get()); ++i) {
        PyObject *member = PyList_GET_ITEM(members.get(), i);
        auto *curl = reinterpret_cast<CurlObject *>(member);
        if (curl->multi_stack != self)
            continue;
        // libcurl's removal is needed only for a live stack with a live easy handle; pending keeps
        // the first exception a callback leaves.
        if (self->multi_handle != nullptr && curl->handle != nullptr) {
            remove_with_lock_released(self, curl);
            pending.collect();
        }
        forget_stack(self, curl);  // the set goes as a whole below
        // close() is looked up by name, so a subclass override runs.
        if (close_handles) {
            Ref result = Ref::steal(PyObject_CallMethod(member, "close", nullptr));
            if (!result) {
                if (!ignore_errors)
                    return -1;
                PyErr_Clear();
            }
        }
    }
    members.reset();
    // Clearing the set drops the stack's references to all members at once. Afterwards
    // easy_members is null, which discard_member and __contains__ both handle.
    Py_CLEAR(self->easy_members);
    pending.restore();
    return 0;
}

// Called for a Curl leaving its stack; the caller must hold a reference to the Curl.
void util_easy_detach_from_multi(CurlObject *curl)
{
    CurlMultiObject *multi = curl->multi_stack;
    // For a closed stack, only the Curl's link needs clearing, because cleaning up the multi
    // handle already released the easy handle.
    if (multi != nullptr && multi->multi_handle != nullptr) {
        // Callbacks, or other threads, may drop the stack meanwhile.
        Ref keep = Ref::newref(reinterpret_cast<PyObject *>(multi));
        remove_with_lock_released(multi, curl);
        // The caller holds its own reference, so dropping the stack's
        // cannot free the Curl here.
        discard_member(multi, curl);
    }
    // Runs even when multi is null or closed, so the weak reference is always cleared.
    forget_stack(multi, curl);
}

void util_multi_close(CurlMultiObject *self)
{
    // The busy marker is cleared before the handle check, so even an already closed stack ends up
    // marked as not running.
    self->state = nullptr;
    if (self->multi_handle == nullptr)
        return;
    {
        ReleasedLock unlocked(&self->state);
        // Cleanup runs with the lock released, like the other libcurl calls that may reach
        // callbacks.
        curl_multi_cleanup(self->multi_handle);
    }
    // A null handle is what the closed property reports and what the STATE_NEED_HANDLE check
    // refuses.
    self->multi_handle = nullptr;
    // The pool is gone, and with it every connection that could call these.
    Py_CLEAR(self->closesocket_contexts);
}

namespace {

void release_callables(CurlMultiObject *self)
{
    Py_CLEAR(self->timerfunction);
    Py_CLEAR(self->socketfunction);
    Py_CLEAR(self->notifyfunction);
}

// The collector's three: what traverse visits, clear drops and dealloc
// releases.

int do_multi_traverse(PyObject *op, visitproc visit, void *arg)
{
    // Visits every owned reference, including the members and contexts that do_multi_clear leaves
    // alone.
    CurlMultiObject *self = as_multi(op);
    Py_VISIT(self->dict);
    Py_VISIT(self->easy_members);
    Py_VISIT(self->assignments);
    Py_VISIT(self->timerfunction);
    Py_VISIT(self->socketfunction);
    Py_VISIT(self->notifyfunction);
    Py_VISIT(self->closesocket_contexts);
    return 0;
}

// Not the members nor the close-socket contexts: members leave only by
// being detached from libcurl's stack, and until the stack is cleaned up
// (both in dealloc) its pooled connections may call the contexts.
int do_multi_clear(PyObject *op)
{
    // Releasing the callables here also breaks any cycle that runs through a callback back to the
    // stack.
    CurlMultiObject *self = as_multi(op);
    Py_CLEAR(self->dict);
    release_callables(self);
    Py_CLEAR(self->assignments);
    return 0;
}

void do_multi_dealloc(PyObject *op)
{
    CurlMultiObject *self = as_multi(op);
    // Untracked first, so the collector never sees the object while it is half torn down.
    PyObject_GC_UnTrack(op);
    // Keeps any exception already in flight while the teardown below runs Python code.
    SavedException propagating;
    if (self->weakreflist != nullptr)
        PyObject_ClearWeakRefs(op);
    // libcurl may call the socket callback while members are removed; the
    // callables go first so no Python code is handed the dying stack.
    release_callables(self);
    // Members are detached without calling their close(), and errors are ignored; any exception
    // left behind is reported as unraisable, not raised.
    if (util_multi_detach_easies(self, 0, 1) < 0 || PyErr_Occurred())
        PyErr_FormatUnraisable("Exception ignored while closing a tovrel.CurlMulti object");
    Py_CLEAR(self->dict);
    Py_CLEAR(self->assignments);
    // The close-socket contexts go with the stack.
    util_multi_close(self);
    // Frees the waitfds array that fdset and select reuse.
    PyMem_Free(self->waitfds);
    Py_TYPE(op)->tp_free(op);
}

// ---------------------------------------------------------------------------
// membership

// The one Curl argument of add_handle and remove_handle (`format` is the
// argument format naming the method), which passes the membership checks;
// false with an exception set.
bool membership_argument(CurlMultiObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                         const char *name, const char *format, CurlObject **curl)
{
    // Keyword arguments are refused outright. A single positional Curl takes the fast path; any
    // other shape goes through parse_positional, which raises its usual type error.
    if (!no_keywords(kwnames, name))
        return false;
    if (nargs == 1 && PyObject_TypeCheck(args[0], p_Curl_Type))
        *curl = reinterpret_cast<CurlObject *>(args[0]);
    else if (!parse_positional(args, nargs, format, p_Curl_Type, curl))
        return false;
    // Returns true only when the membership checks pass; false leaves an exception set.
    return multi_check_membership_change(self, *curl) == 0;
}

PyObject *do_multi_add_handle(PyObject *op, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames)
{
    CurlMultiObject *self = as_multi(op);
    CurlObject *curl;
    if (!membership_argument(self, args, nargs, kwnames, "add_handle", "O!:add_handle", &curl))
        return nullptr;
    // A closed Curl cannot join a stack; its handle is null.
    if (curl->handle == nullptr) {
        PyErr_SetString(ErrorObject, "curl object already closed");
        return nullptr;
    }
    // membership_argument admits a Curl already on this stack, so the duplicate is refused here.
    if (curl->multi_stack == self) {
        PyErr_SetString(ErrorObject, "curl object already on this multi-stack");
        return nullptr;
    }
    // Connections of the member may stay in this stack's pool after it left.
    if (curl_keep_closesocket_context(&self->closesocket_contexts, curl) < 0)
        return nullptr;
    // The Curl keeps only a weak reference to the stack, while the stack's set holds the Curl
    // strongly.
    Ref weakref = Ref::steal(PyWeakref_NewRef(op, nullptr));
    // If this fails, nothing has linked the Curl to the stack yet, and the weak reference is
    // dropped with its Ref.
    if (!weakref || PySet_Add(self->easy_members, reinterpret_cast<PyObject *>(curl)) < 0)
        return nullptr;
    // A member from here on: libcurl may call the timer callback while it
    // adds the handle, and that callback (or another thread) must find the
    // handle as busy as the stack, never idle and outside it.
    Py_XSETREF(curl->multi_weakref, weakref.release());
    curl->multi_stack = self;
    CURLMcode code;
    {
        ReleasedLock unlocked(&self->state);
        code = curl_multi_add_handle(self->multi_handle, curl->handle);
    }
    // Exceptions left by the timer callback are held back, so a failed add can be undone first.
    FirstException pending;  // left by the timer callback
    pending.collect();
    // A failed add undoes both links, then raises the callback's exception if there is one, and
    // libcurl's code otherwise.
    if (code != CURLM_OK) {
        discard_member(self, curl);
        forget_stack(self, curl);
        if (pending.restore() < 0)
            return nullptr;
        return raise_code_and_text(code, "curl_multi_add_handle() failed due to internal errors");
    }
    if (pending.restore() < 0)
        return nullptr;
    Py_RETURN_NONE;
}

PyObject *do_multi_remove_handle(PyObject *op, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames)
{
    CurlMultiObject *self = as_multi(op);
    CurlObject *curl;
    if (!membership_argument(self, args, nargs, kwnames, "remove_handle", "O!:remove_handle", &curl))
        return nullptr;
    // A closed Curl is dropped from the set without an error, whether or not it was a member.
    if (curl->handle == nullptr) {
        discard_member(self, curl);
        Py_RETURN_NONE;
    }
    // The Curl is on no stack or on a different one.
    if (curl->multi_stack != self) {
        PyErr_SetString(ErrorObject, "curl object not on this multi-stack");
        return nullptr;
    }
    // Exceptions from callbacks run during the removal are gathered only after libcurl returns.
    CURLMcode code = remove_with_lock_released(self, curl);
    FirstException pending;  // left by the socket or timer callback
    pending.collect();
    // A failing timer callback is reported after libcurl has removed the
    // handle; only other codes leave it on the stack.
    if (code != CURLM_OK && code != CURLM_ABORTED_BY_CALLBACK) {
        if (pending.restore() < 0)
            return nullptr;
        return raise_code_and_text(code, "curl_multi_remove_handle() failed due to internal errors");
    }
    // The argument tuple keeps the Curl alive past the set's reference.
    discard_member(self, curl);
    // The Curl loses its link to the stack only after libcurl has removed the handle.
    forget_stack(self, curl);
    // A callback's exception is raised even though the handle has already been removed.
    if (pending.restore() < 0)
        return nullptr;
    Py_RETURN_NONE;
}

PyObject *do_multi_close(PyObject *op, PyObject *)
{
    CurlMultiObject *self = as_multi(op);
    // Unlike most methods, close() needs no live handle, so it can be called twice: the second
    // call finds no set and no handle.
    if (multi_require_state(self, STATE_NOT_RUNNING, "close") < 0)
        return nullptr;
    // A failing close() on a member stops this call before the stack itself is cleaned up.
    if (util_multi_detach_easies(self, self->close_handles, 0) < 0)
        return nullptr;
    // Each later step can leave an exception; pending keeps the first, and collect runs after each
    // step.
    FirstException pending;
    pending.collect();
    util_multi_close(self);
    pending.collect();
    // Assigned objects may go only now that libcurl has let go of them.
    if (self->assignments != nullptr)
        PyDict_Clear(self->assignments);
    pending.collect();
    if (pending.restore() < 0)
        return nullptr;
    Py_RETURN_NONE;
}

int do_multi_contains(PyObject *op, PyObject *item)
{
    CurlMultiObject *self = as_multi(op);
    assert_multi_state(self);
    // Only Curl objects may be tested; anything else raises TypeError instead of answering False.
    if (!PyObject_TypeCheck(item, p_Curl_Type)) {
        PyErr_SetString(PyExc_TypeError, "__contains__ expects a Curl object");
        return -1;
    }
    // A stack whose set is gone contains nothing.
    if (self->easy_members == nullptr)
        return 0;
    return PySet_Contains(self->easy_members, item);
}

// ---------------------------------------------------------------------------
// driving the stack

// The driving calls: libcurl runs with the lock released and the stack
// marked busy; a callback's pending exception, or a signal handler's, wins
// over libcurl's result.
template <typename Call>
int drive(CurlMultiObject *self, Call &&call, CURLMcode *code)
{
    {
        // ReleasedLock wraps only the libcurl call, so the exception check below runs with the
        // lock held.
        ReleasedLock unlocked(&self->state);
        *code = call();
    }
    // A negative result discards libcurl's code, and the caller returns the Python exception
    // instead.
    return check_pending_python_exception_or_signal();
}

// (code, running) as the driving calls return it.  Built directly: these
// run once per turn of an application's loop.
PyObject *int_pair(long first, long second)
{
    Ref a = Ref::steal(PyLong_FromLong(first));
    // b is created only when a succeeded, so an empty b covers both failures. PyTuple_Pack takes
    // its own references, and the Refs release theirs.
    Ref b = a ? Ref::steal(PyLong_FromLong(second)) : Ref();
    if (!b)
        return nullptr;
    return PyTuple_Pack(2, a.get(), b.get());
}

PyObject *running_result(CURLMcode code, int running, const char *failure)
{
    // CURLM_CALL_MULTI_PERFORM counts as success and is returned as the first element, so
    // perform() and socket_all() may return a nonzero code.
    if (code != CURLM_OK && code != CURLM_CALL_MULTI_PERFORM)
        return raise_code_and_text(code, failure);
    return int_pair(code, running);
}

PyObject *do_multi_perform(PyObject *op, PyObject *)
{
    CurlMultiObject *self = as_multi(op);
    if (multi_require_state(self, STATE_NEED_HANDLE | STATE_NOT_RUNNING, "perform") < 0)
        return nullptr;
    // -1 remains if libcurl never sets the count.
    int running = -1;
    CURLMcode code;
    if (drive(self, [&] { return curl_multi_perform(self->multi_handle, &running); }, &code) < 0)
        return nullptr;
    return running_result(code, running, "perform failed");
}

PyObject *do_multi_socket_action(PyObject *op, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames)
{
    if (!no_keywords(kwnames, "socket_action"))
        return nullptr;
    CurlMultiObject *self = as_multi(op);
    PyObject *fd_object;
    int ev_bitmask;
    // With two arguments and an exact int as the second, the general parser is skipped; any other
    // shape falls back to it.
    if (nargs == 2 && exact_int_argument(args[1], &ev_bitmask))
        fd_object = args[0];
    else if (!parse_positional(args, nargs, "Oi:socket_action", &fd_object, &ev_bitmask))
        return nullptr;
    curl_socket_t sock;
    // The descriptor is converted before the state check, so a bad fd raises even on a closed
    // stack.
    if (PyLong_AsCurlSocket(fd_object, &sock) < 0)
        return nullptr;
    if (multi_require_state(self, STATE_NEED_HANDLE | STATE_NOT_RUNNING, "socket_action") < 0)
        return nullptr;
    int running = -1;
    CURLMcode code;
    if (drive(self, [&] { return curl_multi_socket_action(self->multi_handle, sock, ev_bitmask, &running); }, &code) <
        0)
        return nullptr;
    // Unlike perform, only CURLM_OK passes here, so the first element returned is always 0.
    if (code != CURLM_OK)
        return raise_code_and_text(code, "multi_socket_action failed");
    return int_pair(0, running);
}

PyObject *do_multi_socket_all(PyObject *op, PyObject *)
{
    CurlMultiObject *self = as_multi(op);
    // Warning filters may turn the warning into an exception, and the call then stops here.
    if (PyErr_WarnEx(PyExc_DeprecationWarning, "socket_all is deprecated; use socket_action", 1) < 0)
        return nullptr;
    if (multi_require_state(self, STATE_NEED_HANDLE | STATE_NOT_RUNNING, "socket_all") < 0)
        return nullptr;
    int running = -1;
    CURLMcode code;
    if (drive(self, [&] { return curl_multi_socket_all(self->multi_handle, &running); }, &code) < 0)
        return nullptr;
    return running_result(code, running, "perform failed");
}

// One finished transfer as info_read reports it; -1 with an exception set.
int report_finished(CURLMsg *message, PyObject *succeeded, PyObject *failed)
{
    void *pointer = nullptr;
    // The Curl was stored as the easy handle's private pointer; without it, the message cannot be
    // traced back to a Curl object.
    CURLcode code = curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &pointer);
    if (code != CURLE_OK || pointer == nullptr) {
        raise_code_and_text(code, "Unable to fetch curl handle from curl object");
        return -1;
    }
    auto *curl = static_cast<CurlObject *>(pointer);
    assert(PyObject_TypeCheck(curl, p_Curl_Type));
    CURLcode result = message->data.result;
    // A success is reported as the Curl object alone, a failure as a (curl, code, message) tuple.
    if (result == CURLE_OK)
        return PyList_Append(succeeded, reinterpret_cast<PyObject *>(curl));
    // Forces a terminator at index CURL_ERROR_SIZE before the error text is decoded.
    curl->error[CURL_ERROR_SIZE] = '\0';
    // The N format gives the decoded string's reference to the tuple, and a failed decode makes
    // the build fail.
    Ref failure = Ref::steal(
        Py_BuildValue("(OiN)", curl, static_cast<int>(result), PyUnicode_DecodeLocale(curl->error, "surrogateescape")));
    if (!failure)
        return -1;
    return PyList_Append(failed, failure.get());
}

PyObject *do_multi_info_read(PyObject *op, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames)
{
    if (!no_keywords(kwnames, "info_read"))
        return nullptr;
    CurlMultiObject *self = as_multi(op);
    // By default, every queued message is read; an explicit zero or negative count is refused
    // below.
    int max_objects = INT_MAX;
    if (!(nargs == 0 || (nargs == 1 && exact_int_argument(args[0], &max_objects))) &&
        !parse_positional(args, nargs, "|i:info_read", &max_objects))
        return nullptr;
    if (max_objects <= 0) {
        PyErr_SetString(ErrorObject, "argument to info_read must be greater than zero");
        return nullptr;
    }
    // Permitted from the driving thread's own callbacks, unlike perform.
    if (multi_require_state(self, STATE_NEED_HANDLE | STATE_NOT_RUNNING_ELSEWHERE, "info_read") < 0)
        return nullptr;
    Ref succeeded = Ref::steal(PyList_New(0));
    Ref failed = Ref::steal(PyList_New(0));
    if (!succeeded || !failed)
        return nullptr;
    // libcurl updates queued on every read, so after the loop it holds the number of messages
    // still waiting. With 3 finished transfers, info_read(2) reports two and returns 1 as its
    // first element.
    int queued = 0;
    for (int i = 0; i < max_objects; ++i) {
        CURLMsg *message = curl_multi_info_read(self->multi_handle, &queued);
        if (message == nullptr)
            break;
        if (report_finished(message, succeeded.get(), failed.get()) < 0)
            return nullptr;
    }
    Ref remaining = Ref::steal(PyLong_FromLong(queued));
    if (!remaining)
        return nullptr;
    return PyTuple_Pack(3, remaining.get(), succeeded.get(), failed.get());
}

// Read the descriptors libcurl watches into the stack's own array; their
// count, or -1 with an exception set: MemoryError when memory ran out,
// else libcurl's code with `failure` as the text.
int read_waitfds(CurlMultiObject *self, const char *failure)
{
    // The stack's waitfds array persists across calls, so usually libcurl is called once and
    // nothing is allocated.
    for (;;) {
        unsigned int count = 0;
        CURLMcode code = curl_multi_waitfds(self->multi_handle, self->waitfds, self->waitfds_capacity, &count);
        // A short array makes libcurl report the size it needs (also as
        // success when the array is empty).
        bool fits = count <= self->waitfds_capacity;
        // When the array fits, count is the number of records libcurl wrote.
        if (code == CURLM_OK && fits)
            return static_cast<int>(count);
        // Running out of memory while the array was large enough is libcurl's own failure, not a
        // request for more room.
        if (code == CURLM_OUT_OF_MEMORY && fits) {
            PyErr_NoMemory();
            return -1;
        }
        // Any other failure code is raised with the caller's text.
        if (code != CURLM_OK && code != CURLM_OUT_OF_MEMORY) {
            raise_code_and_text(code, failure);
            return -1;
        }
        // Suppose the capacity is 0 and libcurl watches 3 descriptors: count is 3 and fits is
        // false, so the array grows to 3 records and the loop calls libcurl again. count is
        // positive here, because a count of 0 always fits.
        auto *grown =
            static_cast<struct curl_waitfd *>(PyMem_Realloc(self->waitfds, count * sizeof(struct curl_waitfd)));
        if (grown == nullptr) {
            PyErr_NoMemory();
            return -1;
        }
        self->waitfds = grown;
        // This point is reached only when count exceeds the capacity, so the capacity only grows.
        self->waitfds_capacity = count;
    }
}

bool fd_before(const struct curl_waitfd &a, const struct curl_waitfd &b)
{
    return a.fd < b.fd;
}

PyObject *do_multi_fdset(PyObject *op, PyObject *)
{
    CurlMultiObject *self = as_multi(op);
    if (multi_require_state(self, STATE_NEED_HANDLE | STATE_NOT_RUNNING, "fdset") < 0)
        return nullptr;
    int count = read_waitfds(self, "curl_multi_fdset() failed due to internal errors");
    if (count < 0)
        return nullptr;
    // Sorting by descriptor makes each list below come out in ascending fd order.
    std::sort(self->waitfds, self->waitfds + count, fd_before);
    // The lists hold readable, writable and priority descriptors, in that order; one descriptor
    // can appear in several lists.
    Ref lists[3] = {Ref::steal(PyList_New(0)), Ref::steal(PyList_New(0)), Ref::steal(PyList_New(0))};
    for (const Ref &list : lists) {
        if (!list)
            return nullptr;
    }
    for (int i = 0; i < count; ++i) {
        const struct curl_waitfd &watched = self->waitfds[i];
        Ref fd = Ref::steal(PyLong_FromCurlSocket(watched.fd));
        if (!fd)
            return nullptr;
        if ((watched.events & CURL_WAIT_POLLIN) && PyList_Append(lists[0].get(), fd.get()) < 0)
            return nullptr;
        if ((watched.events & CURL_WAIT_POLLOUT) && PyList_Append(lists[1].get(), fd.get()) < 0)
            return nullptr;
        if ((watched.events & CURL_WAIT_POLLPRI) && PyList_Append(lists[2].get(), fd.get()) < 0)
            return nullptr;
    }
    return PyTuple_Pack(3, lists[0].get(), lists[1].get(), lists[2].get());
}

// Wait for the descriptors libcurl watches, with the interpreter lock
// released; poll's result.  `fds` has room for `count` records.
int poll_waitfds(const struct curl_waitfd *watched, int count, pollfd *fds, const timespec *wait)
{
    // libcurl's event bits are translated one by one into poll's, and revents is reset so stale
    // bits do not carry over.
    for (int i = 0; i < count; ++i) {
        fds[i].fd = watched[i].fd;
        fds[i].events = static_cast<short>(((watched[i].events & CURL_WAIT_POLLIN) ? POLLIN : 0) |
                                           ((watched[i].events & CURL_WAIT_POLLOUT) ? POLLOUT : 0) |
                                           ((watched[i].events & CURL_WAIT_POLLPRI) ? POLLPRI : 0));
        fds[i].revents = 0;
    }
    int ready;
    // A null signal mask leaves the caller's mask unchanged, and the interpreter lock is released
    // only around the wait. A timeout gives 0; otherwise the result counts ready descriptors.
    Py_BEGIN_ALLOW_THREADS ready = ppoll(fds, static_cast<nfds_t>(count), wait, nullptr);
    Py_END_ALLOW_THREADS return ready;
}

PyObject *do_multi_select(PyObject *op, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames)
{
    if (!no_keywords(kwnames, "select"))
        return nullptr;
    CurlMultiObject *self = as_multi(op);
    double timeout;
    // An exact float takes the fast path; ints and other numbers go through the "d" conversion in
    // parse_positional.
    if (nargs == 1 && PyFloat_CheckExact(args[0]))
        timeout = PyFloat_AS_DOUBLE(args[0]);
    else if (!parse_positional(args, nargs, "d:select", &timeout))
        return nullptr;
    if (multi_require_state(self, STATE_NEED_HANDLE | STATE_NOT_RUNNING, "select") < 0)
        return nullptr;
    // Written as a negated range, so NaN, for which both comparisons are false, is refused along
    // with negative values and values at or above the upper bound.
    if (!(timeout >= 0.0 && timeout < 31536000.0)) {
        PyErr_SetString(PyExc_OverflowError, "invalid timeout period");
        return nullptr;
    }
    int count = read_waitfds(self, "multi_fdset failed");
    if (count < 0)
        return nullptr;
    // With nothing to watch, select returns 0 at once instead of waiting out the timeout.
    if (count == 0)
        return PyLong_FromLong(0);
    timespec wait;
    wait.tv_sec = static_cast<time_t>(timeout);
    // The fraction is truncated to whole microseconds, then scaled to nanoseconds: 1.25 gives
    // tv_sec 1 and tv_nsec 250000000, while 0.0000005 gives 0.
    wait.tv_nsec = static_cast<long>((timeout - static_cast<double>(wait.tv_sec)) * 1e6) * 1000;
    // poll's own records differ from libcurl's, so they go in an array of
    // their own: on the stack for the usual handful of descriptors.
    constexpr int on_stack = 64;
    // Up to 64 descriptors use the array on the stack; more than that are allocated for each call.
    if (count <= on_stack) {
        pollfd fds[on_stack];
        return PyLong_FromLong(poll_waitfds(self->waitfds, count, fds, &wait));
    }
    MemoryBlock<pollfd> fds(static_cast<size_t>(count));
    if (!fds)
        return PyErr_NoMemory();
    return PyLong_FromLong(poll_waitfds(self->waitfds, count, fds.get(), &wait));
}

PyObject *do_multi_timeout(PyObject *op, PyObject *)
{
    CurlMultiObject *self = as_multi(op);
    if (multi_require_state(self, STATE_NEED_HANDLE | STATE_NOT_RUNNING, "timeout") < 0)
        return nullptr;
    long ms = -1;
    // The lock stays held for this read of libcurl's timer, and a -1 from libcurl is passed to
    // Python unchanged.
    CURLMcode code = curl_multi_timeout(self->multi_handle, &ms);
    if (code != CURLM_OK)
        return raise_code_and_text(code, "timeout failed");
    return PyLong_FromLong(ms);
}

// Shared by assign and unassign: None as the value removes the assignment, and name appears in
// both the state refusal and the failure message.
PyObject *multi_assign_socket(CurlMultiObject *self, PyObject *fd_object, PyObject *value, const char *name)
{
    curl_socket_t sock;
    // As in socket_action, the descriptor is converted before the state check.
    if (PyLong_AsCurlSocket(fd_object, &sock) < 0)
        return nullptr;
    if (multi_require_state(self, STATE_NEED_HANDLE | STATE_NOT_RUNNING_ELSEWHERE, name) < 0)
        return nullptr;
    PyObject *found = nullptr;
    // found is a new reference, or null when the fd had no assignment; previous takes ownership of
    // it.
    if (PyDict_GetItemRef(self->assignments, fd_object, &found) < 0)
        return nullptr;
    Ref previous = Ref::steal(found);
    // The dict is updated before libcurl sees the pointer, and None removes any existing entry.
    if (value == Py_None) {
        if (previous && PyDict_DelItem(self->assignments, fd_object) < 0)
            return nullptr;
    } else if (PyDict_SetItem(self->assignments, fd_object, value) < 0) {
        return nullptr;
    }
    // libcurl stores only the raw pointer; the assignments dict is what keeps the object alive for
    // the socket callback.
    void *pointer = value == Py_None ? nullptr : value;
    CURLMcode code = curl_multi_assign(self->multi_handle, sock, pointer);
    if (code != CURLM_OK) {
        // The earlier assignment (or none) stands.
        int restored = 0;
        // Rolls back: a previous object is put back, or a newly added entry is removed. A failed
        // rollback is cleared, so libcurl's error is the one raised.
        if (previous)
            restored = PyDict_SetItem(self->assignments, fd_object, previous.get());
        else if (value != Py_None)
            restored = PyDict_DelItem(self->assignments, fd_object);
        if (restored < 0)
            PyErr_Clear();
        // The message is the method name followed by " failed", for example "unassign failed".
        char message[64];
        PyOS_snprintf(message, sizeof message, "%s failed", name);
        return raise_code_and_text(code, message);
    }
    Py_RETURN_NONE;
}

PyObject *do_multi_assign(PyObject *op, PyObject *args)
{
    PyObject *fd_object;
    PyObject *value;
    if (!PyArg_ParseTuple(args, "OO:assign", &fd_object, &value))
        return nullptr;
    return multi_assign_socket(as_multi(op), fd_object, value, "assign");
}

PyObject *do_multi_unassign(PyObject *op, PyObject *args)
{
    PyObject *fd_object;
    if (!PyArg_ParseTuple(args, "O:unassign", &fd_object))
        return nullptr;
    return multi_assign_socket(as_multi(op), fd_object, Py_None, "unassign");
}

// ---------------------------------------------------------------------------
// callbacks

// None and ints are the callable's answer; anything else fails.
int multi_callback_result(PyObject *result, const char *name)
{
    // A failed call is reported through print_callback_error_if_regular_exception, and libcurl
    // gets -1 back.
    if (result == nullptr) {
        print_callback_error_if_regular_exception();
        return -1;
    }
    // None is answered to libcurl as 0.
    if (result == Py_None)
        return 0;
    int value;
    if (callback_return_value_to_int(result, name, &value) < 0)
        return -1;
    return value;
}

int multi_socket_callback(CURL *, curl_socket_t sock, int what, void *userdata, void *socketp)
{
    // Without a callable (a stack being destroyed drops its callables before
    // its members go) libcurl's calls are answered as handled.
    return run_trampoline(userdata, &CurlMultiObject::socketfunction, "multi_socket_callback", -1, 0,
                          [&](CurlMultiObject *self, PyObject *callable) -> int {
        // socketp is an object assign() keeps alive in `assignments`
        PyObject *assigned = socketp != nullptr ? static_cast<PyObject *>(socketp) : Py_None;
        // Each object is built only if the previous one succeeded; any failure leaves result empty
        // and goes through the error path of multi_callback_result.
        Ref event = Ref::steal(PyLong_FromLong(what));
        Ref fd = event ? Ref::steal(PyLong_FromCurlSocket(sock)) : Ref();
        Ref result;
        if (fd) {
            // The callable receives (event, fd, multi, assigned object or None).
            PyObject *argv[] = {event.get(), fd.get(), reinterpret_cast<PyObject *>(self), assigned};
            result = Ref::steal(PyObject_Vectorcall(callable, argv, 4, nullptr));
        }
        return multi_callback_result(result.get(), "multi socket");
    });
}

int multi_timer_callback(CURLM *, long timeout_ms, void *userdata)
{
    return run_trampoline(userdata, &CurlMultiObject::timerfunction, "multi_timer_callback", -1, 0,
                          [&](CurlMultiObject *, PyObject *callable) -> int {
        // The timer callable's only argument is the timeout in milliseconds.
        Ref timeout = Ref::steal(PyLong_FromLong(timeout_ms));
        Ref result = timeout ? Ref::steal(PyObject_CallOneArg(callable, timeout.get())) : Ref();
        return multi_callback_result(result.get(), "multi timer");
    });
}

// The member Curl for an easy handle, or None.
PyObject *member_for(CurlMultiObject *self, CURL *easy)
{
    // Returns a borrowed reference; the "O" format below takes its own.
    void *pointer = nullptr;
    if (easy == nullptr || curl_easy_getinfo(easy, CURLINFO_PRIVATE, &pointer) != CURLE_OK || pointer == nullptr)
        return Py_None;
    auto *object = static_cast<PyObject *>(pointer);
    auto *curl = static_cast<CurlObject *>(pointer);
    // The pointer is used only if it is a Curl whose handle is this easy handle and whose stack is
    // this one; otherwise None is passed.
    if (!PyObject_TypeCheck(object, p_Curl_Type) || curl->handle != easy || curl->multi_stack != self)
        return Py_None;
    return object;
}

void multi_notify_callback(CURLM *, unsigned int notification, CURL *easy, void *userdata)
{
    // Nothing goes back to libcurl from a notification, so any exception is only reported.
    run_trampoline(userdata, &CurlMultiObject::notifyfunction, "multi_notify_callback", 0,
                   [&](CurlMultiObject *self, PyObject *callable) -> int {
        Ref result = Ref::steal(
            PyObject_CallFunction(callable, "kO", static_cast<unsigned long>(notification), member_for(self, easy)));
        if (!result)
            print_callback_error_if_regular_exception();
        return 0;
    });
}

// ---------------------------------------------------------------------------
// options

using CallbackFn = void (*)();

// One row per callback option: the option that installs the function, the option that sets its
// data pointer, the field that holds the Python callable, and the C trampoline.
struct MultiCallbackOption {
    CURLMoption option;
    CURLMoption data_option;
    PyObject *CurlMultiObject::*field;
    // Stored as a generic function pointer so the three differently typed trampolines fit one
    // table; it is passed unchanged through curl_multi_setopt's variable arguments.
    CallbackFn trampoline;
};

const MultiCallbackOption multi_callback_options[] = {
    {CURLMOPT_SOCKETFUNCTION, CURLMOPT_SOCKETDATA, &CurlMultiObject::socketfunction,
     reinterpret_cast<CallbackFn>(multi_socket_callback)},
    {CURLMOPT_TIMERFUNCTION, CURLMOPT_TIMERDATA, &CurlMultiObject::timerfunction,
     reinterpret_cast<CallbackFn>(multi_timer_callback)},
    {CURLMOPT_NOTIFYFUNCTION, CURLMOPT_NOTIFYDATA, &CurlMultiObject::notifyfunction,
     reinterpret_cast<CallbackFn>(multi_notify_callback)},
};

// A linear search over the three rows, returning null for any other option.
const MultiCallbackOption *find_multi_callback(int option)
{
    for (const MultiCallbackOption &cb : multi_callback_options) {
        if (cb.option == option)
            return &cb;
    }
    return nullptr;
}

// The options that take a number; is_multi_list_option covers the two that take lists of host
// names.
bool is_multi_integer_option(int option)
{
    switch (option) {
    case CURLMOPT_PIPELINING:
    case CURLMOPT_MAXCONNECTS:
    case CURLMOPT_MAX_HOST_CONNECTIONS:
    case CURLMOPT_MAX_PIPELINE_LENGTH:
    case CURLMOPT_MAX_TOTAL_CONNECTIONS:
    case CURLMOPT_MAX_CONCURRENT_STREAMS:
    case CURLMOPT_CONTENT_LENGTH_PENALTY_SIZE:
    case CURLMOPT_CHUNK_LENGTH_PENALTY_SIZE:
        return true;
    default:
        return false;
    }
}

bool is_multi_list_option(int option)
{
    return option == CURLMOPT_PIPELINING_SITE_BL || option == CURLMOPT_PIPELINING_SERVER_BL;
}

// Uses libcurl's own text for the code as the message.
PyObject *multi_option_refused(CURLMcode code)
{
    return raise_code_and_text(code, curl_multi_strerror(code));
}

PyObject *multi_setopt_integer(CurlMultiObject *self, int option, PyObject *value)
{
    if (!is_multi_integer_option(option)) {
        PyErr_SetString(PyExc_TypeError, "integers are not supported for this option");
        return nullptr;
    }
    // A value outside the range of long long raises OverflowError here.
    long long number = PyLong_AsLongLong(value);
    if (number == -1 && PyErr_Occurred())
        return nullptr;
    auto id = static_cast<CURLMoption>(option);
    // Options numbered from CURLOPTTYPE_OFF_T upward take a curl_off_t and lower ones take a long,
    // so the value is cast to the type libcurl reads.
    CURLMcode code = option >= CURLOPTTYPE_OFF_T
                         ? curl_multi_setopt(self->multi_handle, id, static_cast<curl_off_t>(number))
                         : curl_multi_setopt(self->multi_handle, id, static_cast<long>(number));
    // A value libcurl refuses must not look accepted.
    if (code != CURLM_OK)
        return multi_option_refused(code);
    Py_RETURN_NONE;
}

PyObject *multi_setopt_list(CurlMultiObject *self, int option, PyObject *sequence)
{
    if (!is_multi_list_option(option)) {
        PyErr_SetString(PyExc_TypeError, "lists/tuples are not supported for this option");
        return nullptr;
    }
    // kind records list versus tuple, so the size and item macros match the sequence.
    int kind = PyListOrTuple_Check(sequence);
    Py_ssize_t count = PyListOrTuple_Size(sequence, kind);
    // A null-terminated array of host names; libcurl copies them.
    MemoryBlock<char *> names(static_cast<size_t>(count) + 1);
    // Holds the encoded bytes objects, so the char pointers in names stay valid until libcurl has
    // copied them.
    Ref encoded_copies = Ref::steal(PyList_New(0));
    if (!names || !encoded_copies)
        return PyErr_NoMemory();
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject *item = PyListOrTuple_GetItem(sequence, i, kind);
        // Every item must be text; the first item that is not raises the module error.
        if (!PyText_Check(item)) {
            PyErr_SetString(ErrorObject, "list/tuple items must be strings");
            return nullptr;
        }
        Text name;
        if (name.from(item, false) < 0 ||
            (name.encoded() != nullptr && PyList_Append(encoded_copies.get(), name.encoded()) < 0))
            return nullptr;
        names[i] = const_cast<char *>(name.data());
    }
    CURLMcode code = curl_multi_setopt(self->multi_handle, static_cast<CURLMoption>(option), names.get());
    if (code != CURLM_OK) {
        // A refusal here raises the module error with the code alone, whereas the other setopt
        // paths add libcurl's text.
        Ref value = Ref::steal(Py_BuildValue("(i)", static_cast<int>(code)));
        if (value)
            PyErr_SetObject(ErrorObject, value.get());
        return nullptr;
    }
    Py_RETURN_NONE;
}

// Succeeds only for the three options in multi_callback_options; any other option raises TypeError
// before libcurl is called.
PyObject *multi_setopt_callable(CurlMultiObject *self, int option, PyObject *callable)
{
    const MultiCallbackOption *cb = find_multi_callback(option);
    if (cb == nullptr) {
        PyErr_SetString(PyExc_TypeError, "callables are not supported for this option");
        return nullptr;
    }
    // The trampoline is installed first, and the stack itself becomes its data pointer, a borrowed
    // pointer that the trampolines receive as userdata.
    CURLMcode code = curl_multi_setopt(self->multi_handle, cb->option, cb->trampoline);
    if (code == CURLM_OK)
        code = curl_multi_setopt(self->multi_handle, cb->data_option, self);
    if (code != CURLM_OK)
        return multi_option_refused(code);
    // The callable is stored only after libcurl has accepted both options; the old one is
    // released.
    Py_XSETREF(self->*cb->field, Py_NewRef(callable));
    Py_RETURN_NONE;
}

PyObject *multi_unsetopt(CurlMultiObject *self, int option)
{
    if (is_multi_list_option(option)) {
        // None on a list option clears the list in libcurl.
        CURLMcode code = curl_multi_setopt(self->multi_handle, static_cast<CURLMoption>(option), nullptr);
        if (code != CURLM_OK)
            return multi_option_refused(code);
        Py_RETURN_NONE;
    }
    const MultiCallbackOption *cb = find_multi_callback(option);
    if (cb == nullptr) {
        PyErr_SetString(PyExc_TypeError, "unsetting is not supported for this option");
        return nullptr;
    }
    // The results of these two calls are not checked; the callable is dropped regardless.
    curl_multi_setopt(self->multi_handle, cb->option, nullptr);
    curl_multi_setopt(self->multi_handle, cb->data_option, nullptr);
    Py_CLEAR(self->*cb->field);
    Py_RETURN_NONE;
}

PyObject *do_multi_setopt(PyObject *op, PyObject *args)
{
    CurlMultiObject *self = as_multi(op);
    int option;
    PyObject *value;
    if (!PyArg_ParseTuple(args, "iO:setopt", &option, &value))
        return nullptr;
    if (multi_require_state(self, STATE_NEED_HANDLE | STATE_NOT_RUNNING, "setopt") < 0)
        return nullptr;
    // A plain range filter before dispatch: 20015 passes because 20015 % 10000 is 15, while 10025
    // and 30022 are refused.
    if (option < 1 || option > 30021 || option % 10000 > 21) {
        PyErr_SetString(PyExc_TypeError, "invalid arguments to setopt");
        return nullptr;
    }
    // Dispatch follows the value's type: None unsets, then ints (bool included, as a subclass of
    // int), then lists or tuples, then callables. Each helper checks that the option accepts that
    // kind of value.
    if (value == Py_None)
        return multi_unsetopt(self, option);
    if (PyLong_Check(value))
        return multi_setopt_integer(self, option, value);
    if (PyListOrTuple_Check(value))
        return multi_setopt_list(self, option, value);
    if (PyCallable_Check(value))
        return multi_setopt_callable(self, option, value);
    PyErr_SetString(PyExc_TypeError, "invalid arguments to setopt");
    return nullptr;
}

// Shared by notify_enable and notify_disable; apply is the libcurl function called once for each
// value.
PyObject *util_multi_notify_set(CurlMultiObject *self, PyObject *args, CURLMcode (*apply)(CURLM *, unsigned int),
                                const char *name)
{
    if (multi_require_state(self, STATE_NEED_HANDLE | STATE_NOT_RUNNING, name) < 0)
        return nullptr;
    // Each positional argument is one notification; passing none is a TypeError.
    if (PyTuple_GET_SIZE(args) == 0) {
        PyErr_Format(PyExc_TypeError, "%s requires at least one notification", name);
        return nullptr;
    }
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(args); ++i) {
        unsigned long long value = PyLong_AsUnsignedLongLong(PyTuple_GET_ITEM(args, i));
        if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred())
            return nullptr;
        // Each value must fit an unsigned 32-bit int, so 4294967296 raises OverflowError.
        if (value > 4294967295ULL) {
            PyErr_Format(PyExc_OverflowError, "%s notification value out of range", name);
            return nullptr;
        }
        // Values are applied one at a time; a failure stops the loop with the earlier
        // notifications already applied.
        CURLMcode code = apply(self->multi_handle, static_cast<unsigned int>(value));
        if (code != CURLM_OK) {
            char message[64];
            PyOS_snprintf(message, sizeof message, "%s failed", name);
            return raise_code_and_text(code, message);
        }
    }
    Py_RETURN_NONE;
}

PyObject *do_multi_notify_enable(PyObject *op, PyObject *args)
{
    return util_multi_notify_set(as_multi(op), args, curl_multi_notify_enable, "notify_enable");
}

PyObject *do_multi_notify_disable(PyObject *op, PyObject *args)
{
    return util_multi_notify_set(as_multi(op), args, curl_multi_notify_disable, "notify_disable");
}

// True once close() or dealloc has cleaned up the multi handle.
PyObject *do_multi_get_closed(PyObject *op, void *)
{
    return PyBool_FromLong(as_multi(op)->multi_handle == nullptr);
}

PyObject *do_multi_enter(PyObject *op, PyObject *)
{
    return Py_NewRef(op);
}

PyObject *do_multi_exit(PyObject *op, PyObject *args)
{
    PyObject *type;
    PyObject *value;
    PyObject *traceback;
    if (!PyArg_UnpackTuple(args, "__exit__", 3, 3, &type, &value, &traceback))
        return nullptr;
    // close() is looked up by name, so a subclass override runs; returning None lets an exception
    // raised in the with-block propagate.
    Ref result = Ref::steal(PyObject_CallMethod(op, "close", nullptr));
    if (!result)
        return nullptr;
    Py_RETURN_NONE;
}

// A named array with linkage, so it can serve as the template argument of the pickling refusals.
constexpr char multi_name[] = "CurlMulti";

PyObject *do_multi_getattro(PyObject *op, PyObject *name)
{
    CurlMultiObject *self = as_multi(op);
    assert_multi_state(self);
    // Attribute lookup goes through my_getattro, given the instance dict and the multi-scoped
    // constants.
    return my_getattro(op, name, self->dict, curlmultiobject_constants);
}

int do_multi_setattro(PyObject *op, PyObject *name, PyObject *value)
{
    CurlMultiObject *self = as_multi(op);
    assert_multi_state(self);
    // The dict is passed by address, so my_setattro can store to it in place.
    return my_setattro(&self->dict, name, value);
}

// The methods that take a Curl, an fd or a timeout use the fast-call convention with their own
// argument parsing; the others use the classic conventions.
PyMethodDef curlmultiobject_methods[] = {
    {"add_handle", as_method(do_multi_add_handle), METH_FASTCALL | METH_KEYWORDS, multi_add_handle_doc},
    {"remove_handle", as_method(do_multi_remove_handle), METH_FASTCALL | METH_KEYWORDS, multi_remove_handle_doc},
    {"perform", do_multi_perform, METH_NOARGS, multi_perform_doc},
    {"socket_action", as_method(do_multi_socket_action), METH_FASTCALL | METH_KEYWORDS, multi_socket_action_doc},
    {"socket_all", do_multi_socket_all, METH_NOARGS, multi_socket_all_doc},
    {"info_read", as_method(do_multi_info_read), METH_FASTCALL | METH_KEYWORDS, multi_info_read_doc},
    {"fdset", do_multi_fdset, METH_NOARGS, multi_fdset_doc},
    {"select", as_method(do_multi_select), METH_FASTCALL | METH_KEYWORDS, multi_select_doc},
    {"timeout", do_multi_timeout, METH_NOARGS, multi_timeout_doc},
    {"assign", do_multi_assign, METH_VARARGS, multi_assign_doc},
    {"unassign", do_multi_unassign, METH_VARARGS, multi_unassign_doc},
    {"setopt", do_multi_setopt, METH_VARARGS, multi_setopt_doc},
    {"notify_enable", do_multi_notify_enable, METH_VARARGS, multi_notify_enable_doc},
    {"notify_disable", do_multi_notify_disable, METH_VARARGS, multi_notify_disable_doc},
    {"close", do_multi_close, METH_NOARGS, multi_close_doc},
    {"__enter__", do_multi_enter, METH_NOARGS, multi_enter_doc},
    {"__exit__", do_multi_exit, METH_VARARGS, multi_exit_doc},
    {"__getstate__", refuse_getstate<multi_name>, METH_NOARGS, multi_getstate_doc},
    {"__setstate__", refuse_setstate<multi_name>, METH_VARARGS, multi_setstate_doc},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef curlmultiobject_getsets[] = {
    {"closed", do_multi_get_closed, nullptr, multi_closed_doc, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Only membership testing is provided; it backs `curl in multi`.
PySequenceMethods curlmultiobject_as_sequence = {
    .sq_contains = do_multi_contains,
};

}  // namespace

// Subclassable and tracked by the collector; ready_types fills in the null metatype before
// PyType_Ready.
PyTypeObject CurlMulti_Type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "tovrel.CurlMulti",
    .tp_basicsize = sizeof(CurlMultiObject),
    .tp_itemsize = 0,
    .tp_dealloc = do_multi_dealloc,
    .tp_as_sequence = &curlmultiobject_as_sequence,
    .tp_getattro = do_multi_getattro,
    .tp_setattro = do_multi_setattro,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_BASETYPE,
    .tp_doc = multi_doc,
    .tp_traverse = do_multi_traverse,
    .tp_clear = do_multi_clear,
    .tp_weaklistoffset = offsetof(CurlMultiObject, weakreflist),
    .tp_methods = curlmultiobject_methods,
    .tp_getset = curlmultiobject_getsets,
    .tp_alloc = PyType_GenericAlloc,
    .tp_new = do_multi_new,
    .tp_free = PyObject_GC_Del,
};
