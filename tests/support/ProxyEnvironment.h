#pragma once
// Test traffic stays on loopback even on a machine with a proxy set: libcurl
// reads the proxy variables of the environment, so tests drop them first.

// Removes http_proxy, https_proxy, ftp_proxy, all_proxy and no_proxy (either case)
// from this process's environment. Call before any thread reads the environment.
void DropProxyEnvironment();
