// Text accepted for libcurl: bytes as they are, or str holding ASCII only.
#include "tovrel.h"

#include <cstring>

int PyText_Check(PyObject *obj)
{
    return PyBytes_Check(obj) || PyUnicode_Check(obj);
}

int PyText_AsStringAndSize(PyObject *obj, char **buffer, Py_ssize_t *length, PyObject **encoded)
{
    assert(PyText_Check(obj));
    *encoded = nullptr;
    Ref ascii;
    PyObject *bytes = obj;
    if (!PyBytes_Check(obj)) {
        // A str must be pure ASCII; any other code point fails with the encoder's
        // UnicodeEncodeError.
        ascii = Ref::steal(PyUnicode_AsEncodedString(obj, "ascii", "strict"));
        if (!ascii)
            return -1;
        bytes = ascii.get();
    }
    // Without a length the caller wants a C string, which must not hide a NUL.
    if (PyBytes_AsStringAndSize(bytes, buffer, length) < 0)
        return -1;
    *encoded = ascii.release();
    return 0;
}

bool value_refused()
{
    if (PyErr_Occurred() && PyErr_ExceptionMatches(PyExc_MemoryError))
        return false;
    PyErr_Clear();
    return true;
}

int Text::from(PyObject *value, bool nul_allowed)
{
    char *bytes = nullptr;
    PyObject *copy = nullptr;
    int result = PyText_AsStringAndSize(value, &bytes, nul_allowed ? &length_ : nullptr, &copy);
    // Kept before the result is checked, so the copy that owns `bytes` lives as long as this Text.
    encoded_ = Ref::steal(copy);
    if (result < 0)
        return -1;
    data_ = bytes;
    if (!nul_allowed)
        length_ = static_cast<Py_ssize_t>(std::strlen(bytes));
    return 0;
}

int Text::from_buffer(PyObject *value)
{
    // `view_` keeps the buffer exported, so `data_` stays valid for this Text's lifetime.
    if (view_.acquire(value, PyBUF_SIMPLE) < 0)
        return -1;
    data_ = static_cast<const char *>(view_.buf());
    length_ = view_.len();
    return 0;
}

PyObject *PyText_FromString_Ignore(const char *text)
{
    // Bytes that are not valid UTF-8 become U+FFFD instead of failing the call.
    return PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(std::strlen(text)), "replace");
}
