"""The type information against the module: the generated parts of the stubs,
and the signatures inspect reads from every public callable."""

import inspect
import os
import re
import subprocess
import sys
import types
import warnings

import pytest

import tovrel
import tovrel.aio
import tovrel.typing

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


@pytest.mark.refleak_once
def test_generated_stubs_match_the_module():
    """dev/stubgen.py writes the constants and their kinds from the module;
    the checked-in stubs must be what it writes now."""
    proc = subprocess.run([sys.executable, os.path.join(REPO, "dev", "stubgen.py"), "--check"],
                          capture_output=True, text=True, timeout=300, cwd=REPO)
    assert proc.returncode == 0, proc.stdout + proc.stderr


# ---------------------------------------------------------------------------
# signatures

def public_callables():
    """(name, callable) for every public function, type and method of the
    package, the methods the types define themselves included."""
    found = []
    for module in (tovrel, tovrel.aio, tovrel.typing):
        for name in getattr(module, "__all__", dir(module)):
            value = getattr(module, name)
            if not callable(value) or name.startswith("_"):
                continue
            qualified = f"{module.__name__}.{name}"
            found.append((qualified, value))
            if isinstance(value, type):
                for attr, member in vars(value).items():
                    if attr.startswith("_") and attr not in CALLABLE_DUNDERS:
                        continue
                    bound = getattr(value, attr)
                    if callable(bound) and not isinstance(member, (property, types.GetSetDescriptorType)):
                        found.append((f"{qualified}.{attr}", bound))
    return found


CALLABLE_DUNDERS = {"__enter__", "__exit__", "__aenter__", "__aexit__", "__getstate__", "__setstate__",
                    "__contains__"}


@pytest.mark.parametrize("name, obj", public_callables(), ids=[name for name, _ in public_callables()])
def test_every_public_callable_has_a_signature(name, obj):
    inspect.signature(obj)


# A value each parameter name takes, to call every method the way its
# signature says it is called ...
ARGUMENTS = {
    "option": tovrel.URL,
    "value": "x",
    "data": b"x",
    "buffer": bytearray(4),
    "buffersize": 4,
    "cadata": b"",
    "errornum": 0,
    "sock_fd": 0,
    "ev_bitmask": 0,
    "timeout": 0.0,
    "object": None,
    "name": "field",
    "path": __file__,
    "filename": "name",
    "content_type": "text/plain",
    "encoding": "binary",
    "headers": ["X-A: 1"],
    "datasize": 0,
    "read": lambda userdata, size: b"",
    "exc_type": None,
    "exc_value": None,
    "traceback": None,
}
# ... and where one type's method takes other values
TYPE_ARGUMENTS: dict[tuple[type, str], object] = {
    (tovrel.CurlMulti, "option"): tovrel.M_MAXCONNECTS,
    (tovrel.CurlMulti, "value"): 1,
    (tovrel.CurlShare, "option"): tovrel.SH_SHARE,
    (tovrel.CurlShare, "value"): tovrel.LOCK_DATA_DNS,
}
# *args, *notifications, *data
VAR_POSITIONAL: dict[type, int] = {tovrel.CurlMulti: tovrel.M_NOTIFY_EASY_DONE, tovrel.CurlShare: tovrel.LOCK_DATA_DNS}


def objects_to_call():
    """An object of each type on which any method may be called: the handle,
    stack and share are closed, so their methods take their arguments and
    then refuse to work; the MIME objects belong to a closed handle."""
    curl = tovrel.Curl()
    mime = tovrel.CurlMime(curl)
    part = mime.addpart()
    multi, share = tovrel.CurlMulti(), tovrel.CurlShare()
    for obj in (curl, multi, share):
        obj.close()
    return {tovrel.Curl: curl, tovrel.CurlMulti: multi, tovrel.CurlShare: share, tovrel.CurlMime: mime,
            tovrel.CurlMimePart: part}


# What CPython's argument parsers say when a call does not fit them.
PARSER_MESSAGES = re.compile(
    r"takes (no|exactly \w+|at (most|least) \w+) (positional |keyword )?argument"
    r"|is an invalid keyword argument|unexpected keyword argument|missing required argument"
    r"|multiple values for argument|takes no keyword arguments|argument \d+ must be|argument '\w+' must be"
    r"|expected \d+ arguments?, got \d+")
# Methods that raise TypeError whatever they are given.
ALWAYS_TYPE_ERROR = {"__getstate__", "__setstate__"}


def signature_calls():
    cases = []
    for cls in (tovrel.Curl, tovrel.CurlMulti, tovrel.CurlShare, tovrel.CurlMime, tovrel.CurlMimePart):
        for attr, member in vars(cls).items():
            if isinstance(member, types.MethodDescriptorType) and attr not in ALWAYS_TYPE_ERROR:
                cases.append((cls, attr))
    return cases


@pytest.mark.parametrize("cls, method", signature_calls(), ids=lambda v: getattr(v, "__name__", v))
def test_methods_take_their_arguments_as_their_signatures_say(cls, method):
    """Every parameter is passed the way the signature says (keywords by name,
    defaults given explicitly); the call may fail, but not in the parser."""
    objects = objects_to_call()
    bound = getattr(objects[cls], method)
    args, kwargs = [], {}
    for param in inspect.signature(bound).parameters.values():
        if param.kind is param.VAR_POSITIONAL:
            args.append(VAR_POSITIONAL.get(cls, None))
            continue
        if param.default is not param.empty:
            value = param.default
        elif param.name in ("curl", "mime"):
            value = objects[tovrel.Curl if param.name == "curl" else tovrel.CurlMime]
        else:
            value = TYPE_ARGUMENTS.get((cls, param.name), ARGUMENTS.get(param.name))
        if param.kind is param.POSITIONAL_ONLY:
            args.append(value)
        else:
            kwargs[param.name] = value
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        try:
            bound(*args, **kwargs)
        except TypeError as exc:
            assert not PARSER_MESSAGES.search(str(exc)), str(exc)
        except (tovrel.error, ValueError):
            pass


@pytest.mark.parametrize("cls, kwargs", [
    (tovrel.CurlMulti, {"close_handles": False}),
    (tovrel.CurlShare, {"detach_on_close": True}),
])
def test_types_take_the_keywords_their_signatures_name(cls, kwargs):
    assert list(inspect.signature(cls).parameters) == list(kwargs)
    cls(**kwargs).close()


@pytest.mark.parametrize("method, signature", [
    # stubtest cannot compare these with the stubs, which take the value
    # through the option's kind
    (tovrel.Curl.setopt, "(self, /, option, value, *, use_memoryview=False)"),
    (tovrel.CurlMulti.setopt, "(self, option, value, /)"),
])
def test_setopt_signatures(method, signature):
    assert str(inspect.signature(method)) == signature


def test_the_exception_class():
    assert str(inspect.signature(tovrel.error)) == "(*args)"
    assert tovrel.error.__doc__.startswith("Raised for every failure of libcurl")
    assert tovrel.error(7, "no").args == (7, "no")


@pytest.mark.parametrize("method, first_line", [
    (tovrel.Curl.setopt, "setopt(option, value, *, use_memoryview=False) -> None"),
    (tovrel.Curl.getinfo, "getinfo(option) -> Result"),
    (tovrel.CurlMulti.info_read, "info_read([max_objects]) -> tuple(number of queued messages, "
                                 "a list of successful objects, a list of failed objects)"),
    (tovrel.Curl, "Curl() -> New Curl object"),
])
def test_help_still_starts_with_the_signature_line(method, first_line):
    assert method.__doc__.splitlines()[0] == first_line
