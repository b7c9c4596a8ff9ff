#pragma once
// Whether a fetched install description may be used. The publisher signs the
// description's exact bytes with Ed25519 and sends the signature, base64, in a
// response header of the same answer, so the document itself keeps its format
// and a peer that does not sign still serves it. With the publisher's key set,
// every description and version answer needs a valid signature, whatever its
// transport: a certificate says who answered, not that the publisher wrote it.
// Without a key nothing is checked.

#include <cstdint>
#include <string>

#include "commonlib/core/ProtoValue.h"
#include "commonlib/http/HttpBase.h"

inline constexpr const char* kDescriptionSignatureHeader = "X-Signature-Ed25519";
// Type 3: a description the publisher's key does not vouch for.
inline constexpr int32_t kDescriptionSignatureRefused = 1120;

enum class SignatureState { Missing, Malformed, Valid, Invalid };
// "missing", "malformed", "valid", "not for these bytes".
const char16_t* SignatureStateName(SignatureState state);

// The state of the answer's signature header against the body; `publicKey` is raw.
SignatureState ReadSignatureState(const std::string& publicKey, const std::string& body,
                                  const ProtoValue& headers);
// The rule: a description is taken without a key, and with one only when its
// signature is valid.
bool DescriptionAccepted(bool keySet, SignatureState state);
// The rule for one answer under a base64 key (empty: none); (3, 1120) when refused.
// `answerUrl` only names the transport in the log line of a refusal.
HttpResult JudgeDescription(const std::string& publicKeyText, const std::string& body,
                            const ProtoValue& headers, const std::string& answerUrl);
// The answer check of the description commands, with this run's key (the
// settings file's PublisherKey, else the build's); logs every refusal.
HttpResult CheckDescriptionAnswer(const std::string& body, const ProtoValue& headers,
                                  const std::string& answerUrl);
