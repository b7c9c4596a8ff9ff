// Proxy variables dropped on Windows, where the C library removes a variable set to nothing.
#include "tests/support/ProxyEnvironment.h"

#include <stdlib.h>

#include <initializer_list>

void DropProxyEnvironment() {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ftp_proxy",
                             "FTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
        ::_putenv_s(name, "");
    }
}
