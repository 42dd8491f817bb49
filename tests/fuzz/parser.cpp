// The kill mail parser on arbitrary text, with arbitrary identity names and locale texts.

#include "FuzzSupport.h"

#include "common/Text.h"
#include "parser/vrkMailParser.h"

#include <algorithm>

using namespace vrk;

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

    if (mail.MailDate.empty())
        VRK_FUZZ_CHECK(mail.Kind == mkInvalid && mail.Victim.empty());
    VRK_FUZZ_CHECK(mail.MailDate.find_first_of(std::string("\r\n\0", 3)) == std::string::npos);
    VRK_FUZZ_CHECK(std::none_of(mail.Victim.begin(), mail.Victim.end(),
                                [](char c) { return c >= 'A' && c <= 'Z'; }));
    // The same text parses the same way again, and with other line ends.
    VRK_FUZZ_CHECK(MailParser.Parse(text) == mail);
    if (text.find('\r') == std::string::npos) {
        VRK_FUZZ_CHECK(MailParser.Parse(ReplaceAll(text, "\n", "\r\n")) == mail);
        VRK_FUZZ_CHECK(MailParser.Parse(ReplaceAll(text, "\n", "\r")) == mail);
    }
    MailParser.SetCurrentYear({});
    return 0;
}
