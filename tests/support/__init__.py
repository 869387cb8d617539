"""What the tests share beyond their fixtures: the loopback servers they
talk to (servers, client_servers, wsserver, protocol_servers, badservers,
recorder, nginxserver), a throwaway certificate authority (certs), child
processes (children) and the scripts run in them (hammer, allocfail), the
reference-leak plugin (refleak) and the callback samples mypy checks
(callback_samples).  The benchmarks and the wheel's check use some of the
servers too."""
