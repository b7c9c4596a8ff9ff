#pragma once
// libgcrypt is set up once per process, before its first use by any of the
// primitives built on it.

namespace crypto {

void EnsureGcryptStarted();

}  // namespace crypto
