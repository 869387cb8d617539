"""TLS: CA certificates from memory with set_ca_certs, certificate info."""

import gc
import os
import subprocess
import sys
import textwrap

import pytest

import tovrel
from conftest import perform, perform_error
from support.certs import Authority
from support.servers import pattern_bytes


def fails_verification(curl, url):
    code, _ = perform_error(curl, url)
    return code == tovrel.E_PEER_FAILED_VERIFICATION


@pytest.fixture(scope="module")
def other_authority():
    """A second CA that has signed nothing the servers use."""
    return Authority("unrelated CA")


class TestSetCaCerts:
    def test_fails_without_and_succeeds_with_the_ca(self, curl, https_server, authority):
        assert fails_verification(curl, https_server.url("/bytes/10"))
        curl.set_ca_certs(authority.pem)
        assert perform(curl, https_server.url("/bytes/10")) == pattern_bytes(10)

    def test_str_and_text_around_the_certificates(self, curl, https_server, authority, other_authority):
        data = "leading text\n" + other_authority.pem.decode() + authority.pem.decode() + "trailing text\n"
        curl.set_ca_certs(data)
        assert perform(curl, https_server.url("/bytes/10")) == pattern_bytes(10)

    def test_bytes_object_is_kept_and_survives_the_caller(self, curl, https_server, authority):
        data = bytes(authority.pem)
        curl.set_ca_certs(data)
        del data
        gc.collect()
        assert perform(curl, https_server.url("/bytes/10")) == pattern_bytes(10)

    def test_carried_over_to_a_duplicate(self, curl, https_server, authority):
        curl.set_ca_certs(authority.pem)
        dup = curl.duphandle()
        curl.close()
        assert perform(dup, https_server.url("/bytes/10")) == pattern_bytes(10)
        dup.close()

    @pytest.mark.parametrize("data, printed", [
        pytest.param(b"not a certificate at all", "tovrel.error: no start line", id="no-pem"),
        pytest.param(b"", "ValueError: Empty certificate data", id="empty"),
        pytest.param("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n", "tovrel.error: ",
                     id="broken-pem"),
    ])
    def test_bad_pem_fails_the_connection(self, curl, https_server, capfd, data, printed):
        curl.set_ca_certs(data)
        curl.setopt(tovrel.URL, https_server.url("/bytes/10"))
        with pytest.raises(tovrel.error):
            curl.perform_rb()
        assert printed in capfd.readouterr().err
        # still usable
        curl.set_ca_certs(https_server.authority.pem)
        assert perform(curl, https_server.url("/bytes/10")) == pattern_bytes(10)

    @pytest.mark.parametrize("value", [5, None, ["pem"], "non-ascii \u00e4", bytearray(b"pem")])
    def test_argument_type(self, curl, value):
        with pytest.raises(TypeError) as info:
            curl.set_ca_certs(value)
        assert info.value.args == (
            "set_ca_certs argument must be a byte string or a Unicode string with ASCII code points only",)

    def test_argument_count_names_cadata(self, curl):
        with pytest.raises(TypeError, match="cadata"):
            curl.set_ca_certs()

    def test_closed_handle(self, authority):
        c = tovrel.Curl()
        c.close()
        with pytest.raises(tovrel.error) as info:
            c.set_ca_certs(authority.pem)
        assert info.value.args[0] == tovrel.E_BAD_FUNCTION_ARGUMENT


class TestTrustScope:
    """The CA is trusted by its own handle's transfers, while it is set."""

    def test_other_handle_without_the_ca(self, curl, https_server, authority):
        curl.set_ca_certs(authority.pem)
        assert perform(curl, https_server.url("/bytes/10"))
        other = tovrel.Curl()
        assert fails_verification(other, https_server.url("/bytes/10"))
        other.close()

    def test_other_handle_on_a_shared_connection_pool(self, curl, https_server, authority):
        share = tovrel.CurlShare()
        share.share(tovrel.LOCK_DATA_CONNECT, tovrel.LOCK_DATA_SSL_SESSION, tovrel.LOCK_DATA_DNS)
        curl.setopt(tovrel.SHARE, share)
        curl.set_ca_certs(authority.pem)
        assert perform(curl, https_server.url("/bytes/10"))
        other = tovrel.Curl()
        other.setopt(tovrel.SHARE, share)
        assert fails_verification(other, https_server.url("/bytes/10"))
        other.close()

    # What keeps the trust to this handle cannot be undone while it is set,
    # whatever the order of the calls; the values it keeps are accepted.
    @pytest.mark.parametrize("option, kept, undoing", [
        (tovrel.FORBID_REUSE, 1, 0),
        (tovrel.SSL_SESSIONID_CACHE, 0, 1),
        (321, 0, 3600),  # CA_CACHE_TIMEOUT, by number: the module has no name for it
    ])
    def test_scope_cannot_be_undone(self, curl, https_server, authority, option, kept, undoing):
        share = tovrel.CurlShare()
        share.share(tovrel.LOCK_DATA_CONNECT, tovrel.LOCK_DATA_SSL_SESSION)
        curl.setopt(tovrel.SHARE, share)
        curl.set_ca_certs(authority.pem)
        assert curl.setopt(option, kept) is None
        with pytest.raises(tovrel.error) as info:
            curl.setopt(option, undoing)
        assert info.value.args == (f"option kept at {kept} by set_ca_certs() until reset()",)
        assert perform(curl, https_server.url("/bytes/10"))
        other = tovrel.Curl()
        other.setopt(tovrel.SHARE, share)
        assert fails_verification(other, https_server.url("/bytes/10"))
        other.close()
        curl.reset()
        assert curl.setopt(option, undoing) is None

    def test_reset_takes_the_ca_away(self, curl, https_server, authority):
        curl.set_ca_certs(authority.pem)
        assert perform(curl, https_server.url("/bytes/10"))
        curl.reset()
        assert fails_verification(curl, https_server.url("/bytes/10"))

    def test_replacement_takes_the_old_ca_away(self, curl, https_server, authority, other_authority):
        curl.set_ca_certs(authority.pem)
        assert perform(curl, https_server.url("/bytes/10"))
        curl.set_ca_certs(other_authority.pem)
        assert fails_verification(curl, https_server.url("/bytes/10"))


class TestSystemCaCerts:
    """SSL_CERT_FILE names the CA certificates every handle trusts, as it
    does for OpenSSL and the curl tool; unsetting the CA options gives them
    back."""

    SCRIPT = """
        import sys, tovrel
        url, other = sys.argv[1:]
        def outcome(c):
            c.setopt(tovrel.URL, url)
            try:
                c.perform_rb()
            except tovrel.error as e:
                return "refused" if e.args[0] == tovrel.E_PEER_FAILED_VERIFICATION else repr(e)
            return "trusted"
        c = tovrel.Curl()
        seen = [outcome(c)]
        c.setopt(tovrel.CAINFO, other)
        seen.append(outcome(c))
        c.unsetopt(tovrel.CAINFO)
        seen.append(outcome(c))
        c.reset()
        seen.append(outcome(c))
        print(*seen)
    """

    def test_trusted_until_replaced_and_again_once_unset(self, https_server, authority, other_authority,
                                                          tmp_path):
        ca_file = tmp_path / "ca.pem"
        ca_file.write_bytes(authority.pem)
        other_file = tmp_path / "other.pem"
        other_file.write_bytes(other_authority.pem)
        proc = subprocess.run(
            [sys.executable, "-c", textwrap.dedent(self.SCRIPT), https_server.url("/bytes/10"), str(other_file)],
            capture_output=True, text=True, timeout=60, env={**os.environ, "SSL_CERT_FILE": str(ca_file)})
        assert proc.returncode == 0, proc.stderr
        assert proc.stdout.split() == ["trusted", "refused", "trusted", "trusted"]


class TestCertinfo:
    def test_chain_as_str_and_bytes(self, curl, https_server, authority):
        curl.set_ca_certs(authority.pem)
        curl.setopt(tovrel.OPT_CERTINFO, 1)
        perform(curl, https_server.url("/bytes/1"))
        chain = curl.getinfo(tovrel.INFO_CERTINFO)
        assert len(chain) >= 1
        leaf = dict(entry for entry in chain[0] if isinstance(entry, tuple))
        assert "CN = localhost" in leaf["Subject"]
        assert "CN = tovrel test CA" in leaf["Issuer"]
        assert all(isinstance(k, str) and isinstance(v, str) for k, v in leaf.items())
        raw = curl.getinfo_raw(tovrel.INFO_CERTINFO)
        raw_leaf = dict(entry for entry in raw[0] if isinstance(entry, tuple))
        assert raw_leaf[b"Subject"] == leaf["Subject"].encode()

    def test_unset_option_restores_the_default(self, curl, https_server, authority):
        curl.set_ca_certs(authority.pem)
        curl.setopt(tovrel.OPT_CERTINFO, 1)
        curl.unsetopt(tovrel.OPT_CERTINFO)
        assert perform(curl, https_server.url("/bytes/1")) == pattern_bytes(1)
        # off by default: the handshake's chain is not kept
        assert curl.getinfo(tovrel.INFO_CERTINFO) == []
