// The kill mail parser on arbitrary text, with arbitrary identity names and locale texts, as
// windows-1251 and as a mail held in UTF-8.

#include "FuzzSupport.h"

#include "common/Codepage.h"
#include "common/MailText.h"
#include "common/Text.h"
#include "parser/vrkMailParser.h"

#include <algorithm>

using namespace vrk;

namespace {

void CheckResult(const TKillMailData& mail) {
    if (mail.MailDate.empty())
        VRK_FUZZ_CHECK(mail.Kind == mkInvalid && mail.Victim.empty());
    VRK_FUZZ_CHECK(mail.MailDate.find_first_of(std::string("\r\n\0", 3)) == std::string::npos);
    VRK_FUZZ_CHECK(std::none_of(mail.Victim.begin(), mail.Victim.end(),
                                [](char c) { return c >= 'A' && c <= 'Z'; }));
}

TKillMailData Facts(TKillMailData mail) {
    mail.UnquotedText.clear();
    return mail;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string faction = fuzz::Field(in);
    const std::string alliance = fuzz::Field(in);
    const std::string corporation = fuzz::Field(in);
    TUserLocale locale;
    locale.TimeAMString = fuzz::Field(in, 8);
    locale.TimePMString = fuzz::Field(in, 8);
    locale.DecimalSeparator = fuzz::Field(in, 4);
    const int year = in.ConsumeIntegralInRange(1, 9999);
    const std::string text = in.ConsumeRemainingBytesAsString();

    // The program's own instance, so that what one parse leaves behind meets the next.
    MailParser.SetIdentity(faction, alliance, corporation);
    MailParser.SetLocale(locale);
    MailParser.SetCurrentYear([year] { return year; });
    const TKillMailData mail = MailParser.Parse(text);
    CheckResult(mail);

    // The same text parses the same way again, and with other line ends.
    VRK_FUZZ_CHECK(MailParser.Parse(text) == mail);
    if (text.find('\r') == std::string::npos) {
        VRK_FUZZ_CHECK(Facts(MailParser.Parse(ReplaceAll(text, "\n", "\r\n"))) == Facts(mail));
        VRK_FUZZ_CHECK(Facts(MailParser.Parse(ReplaceAll(text, "\n", "\r"))) == Facts(mail));
    }
    // A quoted paste without its indent is no quote any more and reads the same.
    // (Windows-1251 that begins with the mark's bytes once unquoted is held as UTF-8; 0x98,
    // which the code page leaves unassigned, cannot make that trip.)
    const bool noUnassigned = text.find('\x98') == std::string::npos;
    if (!mail.UnquotedText.empty()) {
        const bool madeUtf8 = !IsUtf8Mail(text) && IsUtf8Mail(mail.UnquotedText);
        if (!madeUtf8)
            VRK_FUZZ_CHECK(mail.UnquotedText.size() < text.size());
        if (!madeUtf8 || noUnassigned)
            VRK_FUZZ_CHECK(MailParser.Parse(mail.UnquotedText) == Facts(mail));
    }

    // Any bytes behind the mark: the UTF-8 path on text that need not be UTF-8.
    CheckResult(MailParser.Parse(std::string(kUtf8Mark) + text));

    // The same mail held as UTF-8 reads as its windows-1251 form does.
    if (!IsUtf8Mail(text) && noUnassigned) {
        const std::string utf8 = Cp1251ToUtf8(text);
        VRK_FUZZ_CHECK(MailFromUtf8(utf8) == text);
        TKillMailData expected = mail;
        if (!expected.UnquotedText.empty() && !IsUtf8Mail(expected.UnquotedText))
            expected.UnquotedText = std::string(kUtf8Mark) + Cp1251ToUtf8(mail.UnquotedText);
        VRK_FUZZ_CHECK(MailParser.Parse(std::string(kUtf8Mark) + utf8) == expected);
    }
    MailParser.SetCurrentYear({});
    return 0;
}
