"""How the high-level client fails: one exception class per kind of
failure, each a tovrel.error with libcurl's (code, message); and bad
arguments refused before anything is sent."""

import builtins
import pickle

import pytest

import tovrel

pytestmark = pytest.mark.timeout(60)


def failure(url, **client_options):
    with tovrel.Client(**client_options) as c:
        with pytest.raises(tovrel.RequestError) as info:
            c.get(url)
    return info.value


class TestClasses:
    def test_hierarchy(self):
        for cls in (tovrel.ConnectError, tovrel.TimeoutError, tovrel.TLSError, tovrel.TooManyRedirects,
                    tovrel.HTTPStatusError):
            assert issubclass(cls, tovrel.RequestError)
        assert issubclass(tovrel.RequestError, tovrel.error)
        assert issubclass(tovrel.TimeoutError, builtins.TimeoutError)
        assert tovrel.TimeoutError is not builtins.TimeoutError
        # a star-import does not shadow the built-in
        assert "TimeoutError" not in tovrel.__all__

    @pytest.mark.parametrize("kind, cls, code, start", [
        ("refused", tovrel.ConnectError, tovrel.E_COULDNT_CONNECT, "Failed to connect to 127.0.0.1:"),
        ("timeout", tovrel.TimeoutError, tovrel.E_OPERATION_TIMEDOUT, "Operation timed out after"),
        ("tls", tovrel.TLSError, tovrel.E_PEER_FAILED_VERIFICATION,
         "SSL certificate OpenSSL verify result: unable to get local issuer certificate (20)"),
        ("redirects", tovrel.TooManyRedirects, tovrel.E_TOO_MANY_REDIRECTS, "Maximum (2) redirects followed"),
        ("nothing", tovrel.RequestError, tovrel.E_GOT_NOTHING, "Empty reply from server"),
    ])
    def test_each_failure(self, client_server, client_tls_server, refused_url, gates, kind, cls, code, start):
        url, options = {
            "refused": (refused_url, {}),
            "timeout": (client_server.url(f"/gate/{gates.name()}"), {"timeout": 0.3}),
            "tls": (client_tls_server.url("/bytes/1"), {}),
            "redirects": (client_server.url("/loop"), {"max_redirects": 2}),
            "nothing": (client_server.url("/hang-up"), {}),
        }[kind]
        exc = failure(url, **options)
        assert type(exc) is cls
        assert exc.code == code and exc.args[0] == code
        assert exc.args[1].startswith(start) and str(exc) == exc.args[1]
        assert (exc.request.method, exc.request.url) == ("GET", url)

    def test_timeout_is_a_builtin_timeout(self, client_server, gates):
        exc = failure(client_server.url(f"/gate/{gates.name()}"), timeout=0.3)
        assert isinstance(exc, builtins.TimeoutError)
        assert exc.errno == 110 and exc.strerror == exc.args[1]

    def test_low_level_code_catches_them(self, refused_url):
        with pytest.raises(tovrel.error) as info:
            tovrel.get(refused_url)
        code, message = info.value.args
        assert code == tovrel.E_COULDNT_CONNECT

    def test_pickled(self):
        exc = tovrel.TimeoutError(28, "timed out")
        again = pickle.loads(pickle.dumps(exc))
        assert (type(again), again.args) == (tovrel.TimeoutError, (28, "timed out"))


# (keywords of Client.request, exception, message): refused before any
# connection, so the closed port is never reached.
REQUEST_ARGUMENTS = [
    ({"method": 5}, TypeError, "method must be a str, not int"),
    ({"method": "GE T"}, ValueError, "invalid method 'GE T'"),
    ({"url": b"http://127.0.0.1/"}, TypeError, "url must be a str, not bytes"),
    ({"url": "ftp://127.0.0.1/"}, ValueError, "unsupported URL scheme 'ftp' in 'ftp://127.0.0.1/': the client "
                                              "speaks http and https (tovrel.Curl speaks the rest)"),
    ({"url": "/relative"}, ValueError, "invalid URL '/relative': not an absolute URL"),
    ({"url": "http:///path"}, ValueError, "invalid URL 'http:///path': no host"),
    ({"url": "http://127.0.0.1:99999/"}, ValueError, "invalid URL 'http://127.0.0.1:99999/': Port out of range "
                                                     "0-65535"),
    ({"headers": {"Bad Name": "x"}}, ValueError, "invalid header name 'Bad Name'"),
    ({"headers": {"X": "a\r\nInjected: 1"}}, ValueError, "invalid header value 'a\\r\\nInjected: 1'"),
    ({"headers": {"X": 5}}, TypeError, "header value must be str or bytes, not int"),
    ({"headers": "X: 1"}, TypeError, "headers must be a mapping or a list of (name, value) pairs, not str"),
    ({"params": {"a": object()}}, TypeError,
     "query parameter values must be str, bytes, int, float, bool or None, not object"),
    ({"params": 5}, TypeError, "params must be a mapping, a list of pairs or a str, not int"),
    ({"cookies": {"a": 1}}, TypeError, "cookie names and values must be str"),
    ({"cookies": {"a": "x;y"}}, ValueError, "invalid cookie 'a'='x;y'"),
    ({"timeout": -1}, ValueError, "Timeout total must be >= 0, not -1"),
    ({"timeout": "1"}, TypeError, "Timeout total must be a number or None, not str"),
    ({"timeout": True}, TypeError, "Timeout total must be a number or None, not bool"),
    ({"follow_redirects": "yes"}, TypeError, "follow_redirects must be True or False, not str"),
    ({"auth": ("user",)}, TypeError, "auth must be a (username, password) tuple or tovrel.DigestAuth, not tuple"),
    ({"auth": ("user", 5)}, TypeError, "auth password must be str or bytes, not int"),
    ({"auth": ("us\0er", "p")}, ValueError, "auth username must not contain NUL"),
    ({"content": 5}, TypeError, "content must be bytes, str, a file or an iterable of bytes, not int"),
    ({"content": {"a": "b"}}, TypeError, "content must be bytes, str, a file or an iterable of bytes, not dict"),
    ({"content": b"x", "json": {}}, ValueError, "give one of content, data, files or json, not content and json"),
    ({"data": "a=b"}, TypeError, "data must be a mapping or a list of pairs, not str"),
    ({"data": {"a": object()}}, TypeError, "form values must be str, bytes, int or float, not object"),
    ({"json": {1j}}, TypeError, "json: Object of type set is not JSON serializable"),
    ({"json": float("nan")}, ValueError, "json: Out of range float values are not JSON compliant: nan"),
    ({"files": {"f": 5}}, TypeError,
     "files['f'] must be a file, bytes, or (filename, content[, content_type]), not int"),
    ({"files": {"f": ("a", b"x", "t", "extra")}}, TypeError,
     "files['f'] must be a file, bytes, or (filename, content[, content_type])"),
    ({"method": "HEAD", "content": b"x"}, ValueError, "a HEAD request cannot have a body"),
]


@pytest.mark.parametrize("arguments, exception, message", REQUEST_ARGUMENTS)
def test_bad_request_argument(refused_url, arguments, exception, message):
    url = refused_url
    with tovrel.Client() as c:
        with pytest.raises(exception) as info:
            c.request(**{"method": "POST", "url": url, **arguments})
        assert str(info.value) == message
        # the client is still usable: this one reaches the network
        with pytest.raises(tovrel.ConnectError):
            c.get(url)


CLIENT_ARGUMENTS = [
    ({"timeout": -0.5}, ValueError, "Timeout total must be >= 0, not -0.5"),
    ({"max_redirects": -1}, ValueError, "max_redirects must be >= 0, not -1"),
    ({"retries": 1.5}, TypeError, "retries must be an int, not float"),
    ({"http_version": "4"}, ValueError, "http_version must be None, '1.1', '2' or '3', not '4'"),
    ({"http_version": 2}, ValueError, "http_version must be None, '1.1', '2' or '3', not 2"),
    ({"verify": 5}, TypeError, "verify must be a bool, a path or PEM bytes, not int"),
    ({"verify": "/no/such/ca.pem"}, ValueError, "verify names no file or directory: '/no/such/ca.pem'"),
    ({"cert": 5}, TypeError, "cert must be a path or a (certificate, key) pair of paths"),
    ({"base_url": "ftp://127.0.0.1/"}, ValueError, "unsupported URL scheme 'ftp' in 'ftp://127.0.0.1/': the "
                                                   "client speaks http and https (tovrel.Curl speaks the rest)"),
    ({"base_url": 5}, TypeError, "base_url must be a str, not int"),
    ({"proxy": 5}, TypeError, "proxy must be a str, not int"),
    ({"proxy": "127.0.0.1:3128"}, ValueError, "invalid proxy '127.0.0.1:3128': give a URL such as http://host:port"),
    ({"decompress": None}, TypeError, "decompress must be True or False, not NoneType"),
    ({"headers": [("X", "1", "2")]}, TypeError,
     "headers must be a mapping or a list of (name, value) pairs, not ('X', '1', '2') in a list"),
    ({"auth": "user:password"}, TypeError,
     "auth must be a (username, password) tuple or tovrel.DigestAuth, not str"),
]


@pytest.mark.parametrize("arguments, exception, message", CLIENT_ARGUMENTS)
@pytest.mark.parametrize("cls", [tovrel.Client, tovrel.AsyncClient])
def test_bad_client_argument(cls, arguments, exception, message):
    with pytest.raises(exception) as info:
        cls(**arguments)
    assert str(info.value) == message


def test_connect_timeout_object():
    with pytest.raises(ValueError) as info:
        tovrel.Timeout(connect=-1)
    assert str(info.value) == "Timeout connect must be >= 0, not -1"


def test_closed_client():
    c = tovrel.Client()
    c.close()
    with pytest.raises(RuntimeError, match="^Cannot send a request, as the client has been closed.$"):
        c.get("http://127.0.0.1:1/")
