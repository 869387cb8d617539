"""What ``Client`` and ``AsyncClient`` have in common: the configuration,
the pool of handles and the settings of a request."""

from typing import Any

from tovrel._config import (
    AuthTypes,
    CertTypes,
    ClientConfig,
    CookiesTypes,
    ParamsTypes,
    Settings,
    TimeoutTypes,
    VerifyTypes,
)
from tovrel._models import Headers, HeadersLike, Timeout
from tovrel._prepare import Plan, prepare
from tovrel._transfer import Pool

__all__ = ["BaseClient"]


class BaseClient:
    def __init__(
        self,
        *,
        base_url: str | None = None,
        headers: HeadersLike | None = None,
        cookies: CookiesTypes | None = None,
        params: ParamsTypes | None = None,
        auth: AuthTypes | None = None,
        timeout: TimeoutTypes = 30.0,
        follow_redirects: bool = True,
        max_redirects: int = 20,
        verify: VerifyTypes = True,
        cert: CertTypes | None = None,
        http_version: str | None = None,
        proxy: str | None = None,
        retries: int = 0,
        decompress: bool = True,
    ) -> None:
        self._config = ClientConfig(
            base_url=base_url, headers=headers, cookies=cookies, params=params, auth=auth, timeout=timeout,
            follow_redirects=follow_redirects, max_redirects=max_redirects, verify=verify, cert=cert,
            http_version=http_version, proxy=proxy, retries=retries, decompress=decompress)
        self._pool = Pool(self._config)
        self._defaults = self._config.settings()

    def _plan(self, method: str, url: str, **kwargs: Any) -> Plan:
        defaults: Settings = self._defaults
        if defaults.lines is not self._config.headers._curl_lines():
            # the client's headers have changed
            defaults = self._defaults = self._config.settings()
        return prepare(self._config, defaults, method, url, **kwargs)

    @property
    def headers(self) -> Headers:
        """The headers sent with every request; changes apply to the requests
        that follow."""
        return self._config.headers

    @property
    def cookies(self) -> dict[str, str]:
        """The cookies the servers have set so far (the client's jar), by
        name."""
        return self._pool.cookies()

    @property
    def base_url(self) -> str | None:
        return self._config.base_url

    @property
    def timeout(self) -> Timeout:
        total, connect = self._config.timeout
        return Timeout(total / 1000 if total else None, connect / 1000 if connect else None)

    @property
    def is_closed(self) -> bool:
        return self._pool.closed
