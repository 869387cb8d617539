"""What ``Client`` and ``AsyncClient`` have in common: the configuration,
the pool of handles and the settings of a request."""

from typing import Any

from tovrel._config import (
    AuthTypes,
    CertTypes,
    ClientConfig,
    CookiesTypes,
    HttpVersion,
    ParamsTypes,
    Settings,
    TimeoutTypes,
    VerifyTypes,
)
from tovrel._models import Headers, HeadersLike, Timeout
from tovrel._prepare import Plan, SendOptions, prepare
from tovrel._transfer import Pool

__all__ = ["BaseClient"]

_PLANS_KEPT = 256


class BaseClient:
    """The configuration and the handles of a client; the requests are the
    subclasses' own, blocking or asyncio."""

    # whether the handles need a connection pool in common
    _share_connections = True
    # whether the event loop, rather than libcurl, keeps the total timeout
    _loop_timeouts = False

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
        http_version: HttpVersion | None = None,
        proxy: str | None = None,
        retries: int = 0,
        decompress: bool = True,
    ) -> None:
        self._config = ClientConfig(
            base_url=base_url, headers=headers, cookies=cookies, params=params, auth=auth, timeout=timeout,
            follow_redirects=follow_redirects, max_redirects=max_redirects, verify=verify, cert=cert,
            http_version=http_version, proxy=proxy, retries=retries, decompress=decompress)
        self._config.loop_timeouts = self._loop_timeouts
        self._pool = Pool(self._config, self._share_connections)
        self._defaults = self._config.settings()
        # plans of requests without a body made with the defaults, by
        # (method, URL as given)
        self._plans: dict[tuple[str, str], Plan] = {}

    def _plan(self, method: str, url: str, **kwargs: Any) -> Plan:
        defaults: Settings = self._defaults
        if defaults.lines is not self._config.headers._curl_lines():
            # the client's headers have changed
            defaults = self._defaults = self._config.settings()
            self._plans.clear()
        return prepare(self._config, defaults, method, url, **kwargs)

    def _bodiless_plan(self, method: str, url: str, kwargs: SendOptions) -> Plan:
        """The plan of a request without a body; one that sets nothing of
        its own is made once, so that a handle that ran it before has
        nothing to set."""
        if kwargs or type(url) is not str:
            return self._plan(method, url, **kwargs)
        plan = self._plans.get((method, url))
        if plan is None or plan.settings.lines is not self._config.headers._lines:
            plan = self._plan(method, url)
            plans = self._plans
            if len(plans) >= _PLANS_KEPT:
                plans.clear()
            plans[method, url] = plan
        return plan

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
