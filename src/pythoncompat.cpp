// Small conversions shared by every type: lists and tuples, socket numbers,
// and the per-instance attribute dictionary with constant lookup.
#include "tovrel.h"

#include <climits>
#include <cstdarg>
#include <utility>

// Packs the vectorcall arguments into a temporary tuple so the varargs parser can read them. It
// returns the parser's result, or 0 with an exception set if the tuple cannot be built.
int parse_positional(PyObject *const *args, Py_ssize_t nargs, const char *format, ...)
{
    Ref tuple = Ref::steal(PyTuple_FromArray(args, nargs));
    if (!tuple)
        return 0;
    va_list va;
    va_start(va, format);
    int parsed = PyArg_VaParse(tuple.get(), format, va);
    va_end(va);
    return parsed;
}

bool no_keywords(PyObject *kwnames, const char *name)
{
    // A null or empty keyword-name tuple means no keywords were passed. Any keyword raises a
    // TypeError naming the function.
    if (kwnames == nullptr || PyTuple_GET_SIZE(kwnames) == 0)
        return true;
    PyErr_Format(PyExc_TypeError, "%.200s() takes no keyword arguments", name);
    return false;
}

// Accepts only an exact int, so bool and int subclasses are refused, and the value must fit in a C
// int. It returns false without raising, so the caller must set its own exception.
bool exact_int_argument(PyObject *obj, int *out)
{
    if (!PyLong_CheckExact(obj))
        return false;
    int overflow = 0;
    long value = PyLong_AsLongAndOverflow(obj, &overflow);
    if (overflow != 0 || value < INT_MIN || value > INT_MAX)
        return false;
    *out = static_cast<int>(value);
    return true;
}

int PyListOrTuple_Check(PyObject *obj)
{
    if (PyList_Check(obj))
        return IS_LIST;
    if (PyTuple_Check(obj))
        return IS_TUPLE;
    return NOT_LIST_OR_TUPLE;
}

Py_ssize_t PyListOrTuple_Size(PyObject *obj, int kind)
{
    assert(kind == IS_LIST || kind == IS_TUPLE);
    // kind must come from PyListOrTuple_Check. The GET macros do no type or bounds checking.
    return kind == IS_LIST ? PyList_GET_SIZE(obj) : PyTuple_GET_SIZE(obj);
}

PyObject *PyListOrTuple_GetItem(PyObject *obj, Py_ssize_t index, int kind)
{
    assert(kind == IS_LIST || kind == IS_TUPLE);
    // The item is borrowed from the sequence, and index must be below PyListOrTuple_Size.
    return kind == IS_LIST ? PyList_GET_ITEM(obj, index) : PyTuple_GET_ITEM(obj, index);
}

bool SlistBuilder::append(const char *text)
{
    // On failure curl_slist_append leaves the old list untouched, so list_ is replaced only on
    // success and the earlier items stay reachable.
    struct curl_slist *grown = curl_slist_append(list_, text);
    if (grown == nullptr)
        return false;
    list_ = grown;
    return grown->data != nullptr;
}

struct curl_slist *SlistBuilder::release()
{
    // The caller now owns the list, and the builder is left empty.
    return std::exchange(list_, nullptr);
}

struct curl_slist *tovrel_list_or_tuple_to_slist(int which, PyObject *sequence, Py_ssize_t length,
                                                 const char *item_refusal)
{
    SlistBuilder list;
    // length comes from the caller and must not exceed the sequence's size. On any failure the
    // items appended so far stay with the builder and null is returned with an exception set.
    for (Py_ssize_t i = 0; i < length; ++i) {
        PyObject *item = PyListOrTuple_GetItem(sequence, i, which);
        if (!PyText_Check(item)) {
            PyErr_SetString(PyExc_TypeError, item_refusal);
            return nullptr;
        }
        Text text;
        if (text.from(item, false) < 0)
            return nullptr;
        if (!list.append(text.data())) {
            PyErr_NoMemory();
            return nullptr;
        }
    }
    return list.release();
}

PyObject *PyLong_FromCurlSocket(curl_socket_t sock)
{
    return PyLong_FromLong(static_cast<long>(sock));
}

int PyLong_AsCurlSocket(PyObject *obj, curl_socket_t *sock)
{
    assert(sock != nullptr);
    // True would be descriptor 1, standard output
    if (PyBool_Check(obj)) {
        PyErr_SetString(PyExc_TypeError, "a socket descriptor must be an int, not bool");
        return -1;
    }
    // Any value fitting in 64 bits lands in value. For example, 2**70 overflows, is replaced by
    // LLONG_MIN, and then fails the range check below with the module's own message.
    long long value = PyLong_AsLongLong(obj);
    if (value == -1 && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError))
            return -1;
        PyErr_Clear();
        value = LLONG_MIN;  // beyond 64 bits: out of range as well
    }
    // Only -1 through INT_MAX are accepted.
    if (value < -1 || value > INT_MAX) {
        PyErr_SetString(PyExc_OverflowError, "socket value is out of range");
        return -1;
    }
    *sock = static_cast<curl_socket_t>(value);
    return 0;
}

PyObject *my_getattro(PyObject *obj, PyObject *name, PyObject *dict, PyObject *constants)
{
    // Normal lookup comes first. Only an AttributeError falls through to the dictionaries, and any
    // other error propagates.
    PyObject *value = PyObject_GenericGetAttr(obj, name);
    if (value != nullptr || !PyErr_ExceptionMatches(PyExc_AttributeError))
        return value;
    PyErr_Clear();
    // The instance dict is searched before constants, so a value set on the object shadows a
    // constant of the same name. Either source may be null.
    for (PyObject *source : {dict, constants}) {
        if (source == nullptr)
            continue;
        PyObject *value = nullptr;
        if (PyDict_GetItemRef(source, name, &value) < 0)
            return nullptr;
        // PyDict_GetItemRef gave a new reference, which becomes the result.
        if (value)
            return value;
    }
    PyErr_Format(PyExc_AttributeError, "trying to obtain a non-existing attribute: %U", name);
    return nullptr;
}

int my_setattro(PyObject **dict, PyObject *name, PyObject *value)
{
    // The dict is created on first use, even for a delete, which then fails on the empty dict.
    if (*dict == nullptr) {
        *dict = PyDict_New();
        if (*dict == nullptr)
            return -1;
    }
    if (value != nullptr)
        return PyDict_SetItem(*dict, name, value);
    if (PyDict_DelItem(*dict, name) == 0)
        return 0;
    // A missing key is reported as AttributeError. Other deletion errors pass through unchanged.
    if (PyErr_ExceptionMatches(PyExc_KeyError)) {
        PyErr_Clear();
        PyErr_Format(PyExc_AttributeError, "trying to delete a non-existing attribute: %U", name);
    }
    return -1;
}
