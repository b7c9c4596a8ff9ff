/*
 * Decides whether a downloaded install description may be used, by checking an Ed25519 signature
 * from the response headers against the body. CheckDescriptionAnswer supplies the configured key
 * to JudgeDescription, which decodes it, has ReadSignatureState classify the answer and turns the
 * state into a result. An empty result means accepted; a refusal is logged and carries an error
 * type and code.
 */
#include "Updater/DescriptionSignature.h"

#include "AppSettings.h"
#include "commonlib/logger/Logger.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/Ed25519.h"
#include "commonlib/util/Encoding.h"

namespace {

constexpr const char16_t* kSource = u"Updater\\DescriptionSignature";

// How often the final answer sent the header, in any letter case (a repeated field
// holds an array of its values); `value` is the last one.
int CountSignatureHeaders(const ProtoValue& headers, std::string& value) {
    std::u16string last;
    const int found = HeaderCount(headers, FromUtf8(kDescriptionSignatureHeader), &last);
    // With several headers this is just the last value, so it may be used only when the count is
    // exactly one.
    value = ToUtf8(last);
    return found;
}

}  // namespace

SignatureState ReadSignatureState(const std::string& publicKey, const std::string& body,
                                  const ProtoValue& headers) {
    std::string text;
    // Two or more signature headers count as malformed, even if one of them would verify, because
    // nothing says which one applies.
    if (const int found = CountSignatureHeaders(headers, text); found != 1) {
        return found == 0 ? SignatureState::Missing : SignatureState::Malformed;
    }
    const std::optional<std::string> signature = Base64Decode(text, kEd25519SignatureSize);
    if (!signature) {
        return SignatureState::Malformed;
    }
    // The signature covers the body byte for byte, so callers must pass it as received: trimming
    // or re-encoding it would make a good signature fail.
    return VerifyEd25519(publicKey, body, *signature) ? SignatureState::Valid : SignatureState::Invalid;
}

bool DescriptionAccepted(bool keySet, SignatureState state) {
    return !keySet || state == SignatureState::Valid;
}

const char16_t* SignatureStateName(SignatureState state) {
    switch (state) {
        case SignatureState::Missing:
            return u"missing";
        case SignatureState::Malformed:
            return u"malformed";
        case SignatureState::Valid:
            return u"valid";
        // Leaves the switch for the shared return below, which also gives the function a result
        // for a value outside the enumerators.
        case SignatureState::Invalid:
            break;
    }
    return u"not for these bytes";
}

HttpResult JudgeDescription(const std::string& publicKeyText, const std::string& body,
                            const ProtoValue& headers, const std::string& answerUrl) {
    if (publicKeyText.empty()) {
        return {};  // no key: exactly as before signatures
    }
    const std::optional<std::string> key = Base64Decode(publicKeyText, kEd25519PublicKeySize);
    // A key that cannot be read vouches for nothing.
    const SignatureState state = key ? ReadSignatureState(*key, body, headers) : SignatureState::Invalid;
    if (DescriptionAccepted(true, state)) {
        return {};
    }
    // Used only for the log text; the verdict above is the same for both transports.
    const bool overHttps = HasHttpsScheme(answerUrl);
    LogEvent(LOG_ERRO, __LINE__, kSource, u"install description refused: signature %s over %s (%s)",
             SignatureStateName(state), overHttps ? u"HTTPS" : u"plain HTTP", FromUtf8(answerUrl));
    return {kErrorTypeUser, kDescriptionSignatureRefused};
}

HttpResult CheckDescriptionAnswer(const std::string& body, const ProtoValue& headers,
                                  const std::string& answerUrl) {
    return JudgeDescription(AppSettings::Instance()->config.publisherKey, body, headers, answerUrl);
}
