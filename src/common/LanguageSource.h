#pragma once

// What the settings store needs of the language provider. The full provider, with its menu
// and captions, implements this; a store in a test can own a plain one.

#include <string>

namespace vrk {

class TLanguageSource {
public:
    virtual ~TLanguageSource() = default;
    virtual int Locale() const = 0;
    virtual void SetLocale(int locale) = 0;
    virtual std::string HelpFileName() const = 0;
    // index: a TMessage (common/Messages.h).
    virtual std::string GetString(int index) const = 0;
};

// Holds the locale number and nothing else: every message is empty.
class TPlainLanguageSource : public TLanguageSource {
public:
    int Locale() const override { return locale_; }
    void SetLocale(int locale) override { locale_ = locale; }
    std::string HelpFileName() const override { return {}; }
    std::string GetString(int) const override { return {}; }

private:
    int locale_ = 0;
};

} // namespace vrk
