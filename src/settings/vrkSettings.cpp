#include "settings/vrkSettings.h"

#include "common/Codepage.h"
#include "common/Files.h"
#include "common/ProgramFolder.h"
#include "common/Text.h"
#include "platform/SecretBox.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <exception>
#include <iterator>
#include <map>
#include <new>
#include <utility>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace vrk {

// ---- Killboards -------------------------------------------------------------------------

TKBData& TKBList::Add() {
    return items_.emplace_back();
}

void TKBList::Delete(int index) {
    if (index < 0 || index >= Count())
        throw std::out_of_range("TKBList::Delete: no item " + std::to_string(index));
    items_.erase(items_.begin() + index);
}

int TKBList::IndexOfTitle(std::string_view title) const {
    for (int i = 0; i < Count(); ++i)
        if (items_[static_cast<size_t>(i)].Title == title)
            return i;
    return -1;
}

bool TKBList::SendsLooses(std::string_view title) const {
    const int index = IndexOfTitle(title);
    return index >= 0 && Items(index).SendLooses;
}

// ---- Templates --------------------------------------------------------------------------

bool TKBTemplate::OpenFile(const std::filesystem::path& path) {
    if (IniFile)
        return true;
    const auto text = ReadWholeFile(path);
    if (!text)
        return false;
    IniFile = std::make_unique<TTemplateIni>(*text);
    fileName_ = path;
    return true;
}

std::string TKBTemplate::ReadValue(std::string_view section, std::string_view key) const {
    return IniFile ? IniFile->ReadString(section, key) : std::string();
}

std::string TKBTemplate::GetValue(TTemplateValue kind) const {
    switch (kind) {
    case tvDescription:
        return ReadValue("main", "description");
    case tvHost:
        return ReadValue("main", "host");
    case tvHeader:
        return ReadValue("main", "header");
    case tvTemplate:
        return ReadValue("main", "template");
    case tvConstants:
        break;
    }
    return SectionText("constants");
}

std::string TKBTemplate::SectionText(std::string_view section) const {
    std::string text;
    if (IniFile)
        for (const std::string& key : IniFile->ReadSection(section))
            text += key + "=" + ReadValue(section, key) + "\r\n";
    return text;
}

bool TKBTemplate::TakesKillLinks() const {
    return IniFile && !IniFile->ReadSection("link").empty();
}

bool TKBTemplate::TakesTextMails() const {
    return !GetValue(tvTemplate).empty() || !TakesKillLinks();
}

bool SecretVariableName(std::string_view name) {
    return SameText(name, "password") || SameText(name, "key");
}

bool TKBTemplate::SecretVariable(std::string_view name) const {
    if (SecretVariableName(name))
        return true;
    const std::string marked = ReadValue("main", "secrets");
    size_t start = 0;
    while (start < marked.size()) {
        size_t end = marked.find_first_of(", \t", start);
        if (end == std::string::npos)
            end = marked.size();
        if (end > start && SameText(std::string_view(marked).substr(start, end - start), name))
            return true;
        start = end + 1;
    }
    return false;
}

TKBTemplate& TKBTemplates::Add() {
    return *items_.emplace_back(std::make_unique<TKBTemplate>());
}

void TKBTemplates::Delete(int index) {
    if (index < 0 || index >= Count())
        throw std::out_of_range("TKBTemplates::Delete: no item " + std::to_string(index));
    items_.erase(items_.begin() + index);
}

int TKBTemplates::IndexOfDescription(std::string_view description) const {
    for (int i = 0; i < Count(); ++i)
        if (Items(i).GetValue(tvDescription) == description)
            return i;
    return -1;
}

// ---- settings.xml -----------------------------------------------------------------------

namespace {

// A settings document holds the boards' passwords in their variables, and an old file the
// proxy password in the clear: its values are overwritten before the memory is given back.
void WipeAttributes(xmlNode* node) {
    for (xmlAttr* a = node->properties; a; a = a->next)
        for (xmlNode* t = a->children; t; t = t->next)
            if (t->content && !(t->doc && t->doc->dict && xmlDictOwns(t->doc->dict, t->content)))
                WipeSecret(t->content, static_cast<size_t>(xmlStrlen(t->content)));
}

struct DocDeleter {
    void operator()(xmlDoc* doc) const {
        if (xmlNode* root = xmlDocGetRootElement(doc)) {
            WipeAttributes(root);
            for (xmlNode* node = root->children; node; node = node->next)
                if (node->type == XML_ELEMENT_NODE)
                    WipeAttributes(node);
        }
        xmlFreeDoc(doc);
    }
};
using XmlDoc = std::unique_ptr<xmlDoc, DocDeleter>;

struct ContextDeleter {
    void operator()(xmlParserCtxt* ctxt) const { xmlFreeParserCtxt(ctxt); }
};

struct XmlBuffer {
    xmlChar* data = nullptr;
    int size = 0;
    ~XmlBuffer() {
        if (data) {
            WipeSecret(data, static_cast<size_t>(size > 0 ? size : 0));
            xmlFree(data);
        }
    }
};

// Wipes a text that may hold a password when it goes.
struct TWiped {
    std::string Text;
    ~TWiped() { WipeSecret(Text); }
};

// Calls f(name, value) for each name=value line of a board's variables and puts back what it
// returns, keeping every line break and every other line as it was.
template <typename F> std::string MapVariableValues(std::string_view env, F f) {
    std::string out;
    out.reserve(env.size());
    size_t start = 0;
    while (start <= env.size()) {
        size_t end = env.find_first_of("\r\n", start);
        if (end == std::string_view::npos)
            end = env.size();
        const std::string_view line = env.substr(start, end - start);
        const size_t eq = line.find('=');
        if (eq != std::string_view::npos && eq > 0)
            out += std::string(line.substr(0, eq + 1)) + f(line.substr(0, eq), line.substr(eq + 1));
        else
            out += line;
        if (end == env.size())
            break;
        out += env[end];
        start = end + 1;
    }
    return out;
}

// The passwords among a board's variables as settings.xml keeps them: sealed like the proxy
// password. A value sealed already (one that does not open here) is written back as it was.
std::string SealedVariables(const TKBData& kb, const TKBTemplates& templates) {
    const int index = templates.IndexOfDescription(kb.TemplateName);
    const TKBTemplate* tpl = index >= 0 ? &templates.Items(index) : nullptr;
    return MapVariableValues(kb.Environment, [&](std::string_view name, std::string_view value) {
        const bool secret = tpl ? tpl->SecretVariable(name) : SecretVariableName(name);
        if (!secret || value.empty() || IsProtectedSecret(value))
            return std::string(value);
        return ProtectSecret(value);
    });
}

// Sealed values opened; a plain one (an older settings.xml) reads as it stands, and one that
// does not open here stays sealed, so that the next save keeps it.
std::string OpenedVariables(std::string_view stored) {
    return MapVariableValues(stored, [](std::string_view, std::string_view value) {
        if (!IsProtectedSecret(value))
            return std::string(value);
        auto opened = UnprotectSecret(value);
        return opened ? std::move(*opened) : std::string(value);
    });
}

const xmlChar* X(const char* s) {
    return reinterpret_cast<const xmlChar*>(s);
}

// The file never has a document type. Refusing one outright means no entity is declared,
// so none can be expanded and no DTD or external entity is ever fetched.
void RefuseDocumentType(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    *static_cast<bool*>(ctxt->_private) = true;
    xmlStopParser(ctxt);
}

// Parse errors are reported by the result; nothing goes to stderr.
void IgnoreError(void*, xmlErrorPtr) {}

// The encoding named in the XML declaration; empty without one.
std::string_view DeclaredEncoding(std::string_view data) {
    if (!StartsWith(data, "<?xml"))
        return {};
    const std::string_view declaration = data.substr(0, data.find("?>"));
    size_t at = declaration.find("encoding");
    if (at == std::string_view::npos)
        return {};
    at = declaration.find_first_of("\"'", at);
    if (at == std::string_view::npos)
        return {};
    const size_t end = declaration.find(declaration[at], at + 1);
    return end == std::string_view::npos ? std::string_view()
                                         : declaration.substr(at + 1, end - at - 1);
}

// 0x98 is the one byte that windows-1251 leaves undefined. The converter refuses it, which
// would set the whole file aside for one byte that a hand edit or another program left; it
// reads as "?" instead, as a character the code page cannot hold does.
void ReplaceUndefinedBytes(std::string& data) {
    const std::string_view encoding = DeclaredEncoding(data);
    if (SameText(encoding, "windows-1251") || SameText(encoding, "cp1251"))
        std::replace(data.begin(), data.end(), '\x98', '?');
}

XmlDoc ParseSettings(std::string_view data) {
    if (data.size() > static_cast<size_t>(INT_MAX))
        return nullptr;
    std::unique_ptr<xmlParserCtxt, ContextDeleter> ctxt(xmlNewParserCtxt());
    if (!ctxt || !ctxt->sax)
        return nullptr;
    bool refused = false;
    ctxt->_private = &refused;
    ctxt->sax->internalSubset = RefuseDocumentType;
    ctxt->sax->serror = IgnoreError;
    // No NOENT, DTDLOAD, DTDATTR or XINCLUDE: entities stay unexpanded and nothing is loaded.
    XmlDoc doc(xmlCtxtReadMemory(ctxt.get(), data.data(), static_cast<int>(data.size()), nullptr,
                                 nullptr,
                                 XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (refused || !ctxt->wellFormed)
        return nullptr;
    return doc;
}

std::optional<std::string> Attribute(xmlNode* node, const char* name) {
    xmlChar* value = xmlGetNoNsProp(node, X(name));
    if (!value)
        return std::nullopt;
    std::string text = Utf8ToCp1251(reinterpret_cast<const char*>(value));
    WipeSecret(value, static_cast<size_t>(xmlStrlen(value)));
    xmlFree(value);
    return text;
}

std::string TextAttribute(xmlNode* node, const char* name) {
    return Attribute(node, name).value_or(std::string());
}

// Optional sign and decimal digits, nothing else; the blanks a hand edit may leave around
// the number are forgiven.
bool IsDecimal(std::string_view s) {
    if (!s.empty() && (s.front() == '-' || s.front() == '+'))
        s.remove_prefix(1);
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

int IntAttribute(xmlNode* node, const char* name, int fallback) {
    const auto value = Attribute(node, name);
    if (!value)
        return fallback;
    const std::string s = Trim(*value);
    if (!IsDecimal(s))
        return fallback;
    errno = 0;
    char* end = nullptr;
    const long long n = std::strtoll(s.c_str(), &end, 10);
    if (errno == ERANGE || n < INT_MIN || n > INT_MAX)
        return fallback;
    return static_cast<int>(n);
}

bool BoolAttribute(xmlNode* node, const char* name, bool fallback) {
    const auto value = Attribute(node, name);
    if (!value)
        return fallback;
    const std::string s = Trim(*value);
    if (SameText(s, "true"))
        return true;
    if (SameText(s, "false"))
        return false;
    if (!IsDecimal(s))
        return fallback;
    return s.find_first_not_of("+-0") != std::string::npos;
}

// XML 1.0 cannot carry the other control characters even as references; a file holding one
// could not be read back, so they become "?" like any character the file cannot hold.
std::string XmlValue(std::string_view cp1251) {
    TWiped clean{std::string(cp1251)};
    for (char& c : clean.Text)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r' && c != '\n')
            c = '?';
    return Cp1251ToUtf8(clean.Text);
}

void SetAttribute(xmlNode* node, const char* name, std::string_view cp1251) {
    // xmlNewProp takes the value as text: "&" and "<" are escaped on output, CR, LF and TAB
    // become character references, so line breaks survive the attribute normalisation.
    const TWiped value{XmlValue(cp1251)};
    xmlNewProp(node, X(name), X(value.Text.c_str()));
}

const char* BoolText(bool value) {
    return value ? "True" : "False";
}

std::string Timestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &local);
    return buf;
}

// Moves an unreadable settings file to a new name beside it, never over another file. A
// hard link claims the name atomically and works even when the file cannot be read; where
// links are not supported, a copy is made and the original left to be replaced.
std::optional<std::filesystem::path> KeepBrokenFile(const std::filesystem::path& file) {
    const std::string base = file.string() + ".broken-" + Timestamp();
    bool linking = true;
    for (int n = 1; n < 1000; ++n) {
        const std::filesystem::path candidate = n == 1 ? base : base + "-" + std::to_string(n);
        if (linking) {
            if (::link(file.c_str(), candidate.c_str()) == 0) {
                ::unlink(file.c_str());
                return candidate;
            }
            if (errno == EEXIST)
                continue;
            // A folder cannot be linked; it is moved aside whole instead.
            if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, candidate.c_str(),
                            RENAME_NOREPLACE) == 0)
                return candidate;
            if (errno == EEXIST)
                continue;
            linking = false;
        }
        std::error_code ec;
        if (std::filesystem::copy_file(file, candidate, std::filesystem::copy_options::none, ec))
            return candidate;
        if (ec != std::errc::file_exists)
            return std::nullopt;
    }
    return std::nullopt;
}

// A copy of the file beside it under a new name, never over another file.
std::optional<std::filesystem::path> CopyBeside(const std::filesystem::path& file,
                                                const std::string& suffix) {
    const std::string base = file.string() + suffix + "-" + Timestamp();
    for (int n = 1; n < 1000; ++n) {
        const std::filesystem::path candidate = n == 1 ? base : base + "-" + std::to_string(n);
        std::error_code ec;
        if (std::filesystem::copy_file(file, candidate, std::filesystem::copy_options::none, ec)) {
            // It holds the passwords as the file does.
            std::filesystem::permissions(candidate, std::filesystem::perms(0600), ec);
            return candidate;
        }
        if (ec == std::errc::file_exists)
            continue;
        // The name was free, so what a failed copy left there is its own.
        std::filesystem::remove(candidate, ec);
        return std::nullopt;
    }
    return std::nullopt;
}

// The names this version reads; any other is kept as it was.
constexpr std::string_view kRootAttributes[] = {
    "generator", "version", "mailcnt",       "locale",       "corp",    "alli", "faction",
    "proxy",     "port",    "login",         "pwd",          "history", "gs",   "show_all",
    "esi",       "sso",     "sso_client_id", "sso_callback", "contact"};
constexpr std::string_view kBoardAttributes[] = {"kbtitle", "kbimage",     "tpl",
                                                 "env",     "send_looses", "enabled"};
constexpr const char* kBoardElement = "kb_setting";
constexpr std::string_view kCharacterAttributes[] = {"id",        "name", "corp_id",   "feed",
                                                     "corp_feed", "post", "signed_in", "token"};
constexpr const char* kCharacterElement = "character";

// A game id: decimal digits, 1 to 2^63-1; std::nullopt for anything else.
std::optional<std::uint64_t> IdAttribute(xmlNode* node, const char* name) {
    const std::string s = Trim(TextAttribute(node, name));
    if (s.empty() || s.size() > 19 || s.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const unsigned long long id = std::strtoull(s.c_str(), nullptr, 10);
    if (id == 0 || id > 0x7fffffffffffffffull)
        return std::nullopt;
    return id;
}

template <size_t N> bool Known(const xmlChar* name, const std::string_view (&names)[N]) {
    const std::string_view text = reinterpret_cast<const char*>(name);
    return std::find(std::begin(names), std::end(names), text) != std::end(names);
}

// An attribute's value as the file has it, in UTF-8.
std::string RawValue(xmlAttr* attribute) {
    xmlChar* value = xmlNodeListGetString(attribute->doc, attribute->children, 1);
    std::string text = value ? reinterpret_cast<const char*>(value) : "";
    if (value) {
        WipeSecret(value, static_cast<size_t>(xmlStrlen(value)));
        xmlFree(value);
    }
    return text;
}

// Adds what the element does not have yet: a name this version writes itself is its own.
void AddKeptAttribute(xmlNode* node, const xmlChar* name, const std::string& utf8) {
    if (!xmlHasProp(node, name))
        xmlNewProp(node, name, X(utf8.c_str()));
}

} // namespace

struct TSettingProvider::TKept {
    // The root's attributes this version does not know, on a root of its own, and the elements
    // other than the boards and characters below it, in file order.
    XmlDoc Doc;
    // How many of those elements stood before the first board.
    int Before = 0;
    // What a later version put inside a character's element: one node per character in a
    // document of its own, its id the key.
    XmlDoc CharacterDoc;
    std::map<std::uint64_t, xmlNode*> CharacterChildren;
};

TCharacterData* TSettingProvider::FindCharacter(std::uint64_t id) {
    for (TCharacterData& c : Characters)
        if (c.Id == id)
            return &c;
    return nullptr;
}

TSettingProvider::TSettingProvider(TProgramFolders folders,
                                   std::unique_ptr<TLanguageSource> languageProvider,
                                   int keyboardLocale)
    : LanguageProvider(languageProvider ? std::move(languageProvider)
                                        : std::make_unique<TPlainLanguageSource>()),
      folders_(std::move(folders)) {
    SettingsFileName = folders_.SettingsFile();
    // A save that was cut short left its file beside, with every password in it.
    RemoveStagedFiles(SettingsFileName.parent_path(), kSettingsFileName);
    LoadTemplates();
    KBList.Clear();
    if (!Load())
        SetLocale(keyboardLocale);
}

TSettingProvider::~TSettingProvider() = default;

bool TSettingProvider::Load() {
    brokenCopy_.reset();
    std::error_code ec;
    // Only a file that is not there counts as missing; one that cannot even be looked at (a
    // symbolic link in a loop) is unreadable and kept aside below.
    if (!std::filesystem::exists(SettingsFileName, ec) && !ec)
        return false;
    TWiped data;
    std::optional<std::string> bytes = ReadWholeFile(SettingsFileName);
    const bool read = bytes.has_value();
    if (read)
        data.Text = std::move(*bytes);
    // An empty file has no root element and nothing worth keeping.
    if (read && Trim(data.Text).empty())
        return false;
    if (read)
        ReplaceUndefinedBytes(data.Text);
    const XmlDoc doc = read ? ParseSettings(data.Text) : nullptr;
    if (!doc) {
        brokenCopy_ = KeepBrokenFile(SettingsFileName);
        return false;
    }
    xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!root)
        return false;

    const int version = IntAttribute(root, "version", kSettingsVersion);
    newerOnDisk_ = version > kSettingsVersion;
    newerVersion_ = newerOnDisk_ ? version : 0;
    if (newerOnDisk_)
        newerCopy_.reset();
    auto kept = std::make_unique<TKept>();
    kept->Doc.reset(xmlNewDoc(X("1.0")));
    xmlNode* keptRoot = kept->Doc ? xmlNewNode(nullptr, X("document")) : nullptr;
    if (!keptRoot)
        throw std::bad_alloc();
    xmlDocSetRootElement(kept->Doc.get(), keptRoot);
    for (xmlAttr* a = root->properties; a; a = a->next)
        if (!Known(a->name, kRootAttributes))
            AddKeptAttribute(keptRoot, a->name, RawValue(a));

    // The language comes first: switching it may load a language pack.
    SetLocale(IntAttribute(root, "locale", 1033));
    mailCount_ = IntAttribute(root, "mailcnt", 0);
    Corporation = TextAttribute(root, "corp");
    Alliance = TextAttribute(root, "alli");
    Faction = TextAttribute(root, "faction");
    ProxyServer = TextAttribute(root, "proxy");
    ProxyPort = TextAttribute(root, "port");
    ProxyUser = TextAttribute(root, "login");
    TWiped stored{TextAttribute(root, "pwd")};
    WipeSecret(ProxyPassword);
    if (auto opened = UnprotectSecret(stored.Text)) {
        ProxyPassword = std::move(*opened);
        unreadablePassword_.reset();
    } else {
        ProxyPassword.clear();
        unreadablePassword_ = stored.Text;
    }
    showHistory_ = BoolAttribute(root, "history", false);
    groupSend_ = BoolAttribute(root, "gs", false);
    showAllMails_ = BoolAttribute(root, "show_all", false);
    Esi = Attribute(root, "esi").value_or(std::string(kDefaultEsi));
    Contact = TextAttribute(root, "contact");
    Sso = Attribute(root, "sso").value_or(std::string(kDefaultSso));
    SsoClientId = TextAttribute(root, "sso_client_id");
    SsoCallback = Attribute(root, "sso_callback").value_or(std::string(kDefaultCallback));

    KBList.Clear();
    Characters.clear();
    for (xmlNode* node = root->children; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE)
            continue;
        // A character without a usable id is no character: it is kept as it is.
        const std::optional<std::uint64_t> characterId =
            xmlStrEqual(node->name, X(kCharacterElement)) ? IdAttribute(node, "id") : std::nullopt;
        if (characterId && !FindCharacter(*characterId)) {
            TCharacterData& c = Characters.emplace_back();
            c.Id = *characterId;
            c.Name = TextAttribute(node, "name");
            if (xmlAttr* name = xmlHasProp(node, X("name")))
                c.NameAsRead = RawValue(name);
            c.CorpId = IdAttribute(node, "corp_id").value_or(0);
            c.Feed = BoolAttribute(node, "feed", true);
            c.CorpFeed = BoolAttribute(node, "corp_feed", false);
            c.Post = Trim(TextAttribute(node, "post"));
            if (c.Post.empty())
                c.Post = "auto";
            c.SignedIn = TextAttribute(node, "signed_in");
            c.Token = TextAttribute(node, "token");
            for (xmlAttr* a = node->properties; a; a = a->next)
                if (!Known(a->name, kCharacterAttributes))
                    c.KeptAttributes.emplace_back(reinterpret_cast<const char*>(a->name),
                                                  RawValue(a));
            if (node->children) {
                if (!kept->CharacterDoc) {
                    kept->CharacterDoc.reset(xmlNewDoc(X("1.0")));
                    xmlNode* top =
                        kept->CharacterDoc ? xmlNewNode(nullptr, X("characters")) : nullptr;
                    if (!top)
                        throw std::bad_alloc();
                    xmlDocSetRootElement(kept->CharacterDoc.get(), top);
                }
                xmlNode* holder = xmlNewChild(xmlDocGetRootElement(kept->CharacterDoc.get()),
                                              nullptr, X("kept"), nullptr);
                if (!holder)
                    throw std::bad_alloc();
                for (xmlNode* child = node->children; child; child = child->next)
                    xmlAddChild(holder, xmlDocCopyNode(child, kept->CharacterDoc.get(), 1));
                kept->CharacterChildren[c.Id] = holder;
            }
            continue;
        }
        // Only boards are boards: a later version's elements are kept as they are.
        if (!xmlStrEqual(node->name, X(kBoardElement))) {
            xmlAddChild(keptRoot, xmlDocCopyNode(node, kept->Doc.get(), 1));
            if (KBList.Count() == 0)
                ++kept->Before;
            continue;
        }
        TKBData& kb = KBList.Add();
        kb.Title = TextAttribute(node, "kbtitle");
        kb.ImagePath = TextAttribute(node, "kbimage");
        kb.TemplateName = TextAttribute(node, "tpl");
        kb.Environment = OpenedVariables(TWiped{TextAttribute(node, "env")}.Text);
        kb.SendLooses = BoolAttribute(node, "send_looses", false);
        kb.Enabled = BoolAttribute(node, "enabled", true);
        for (xmlAttr* a = node->properties; a; a = a->next)
            if (!Known(a->name, kBoardAttributes))
                kb.KeptAttributes.emplace_back(reinterpret_cast<const char*>(a->name), RawValue(a));
    }
    kept_ = std::move(kept);
    return true;
}

void TSettingProvider::Save() {
    if (holdingSaves_ > 0) {
        saveHeld_ = true;
        return;
    }
    // Sealed first: if that fails nothing is written, and the password never goes out plain.
    // A stored password that does not open here stays as it is until the user gives a new
    // one: the key may come back, and an empty value would lose it for good.
    const bool keepUnreadable = unreadablePassword_ && ProxyPassword.empty();
    const std::string pwd = keepUnreadable ? *unreadablePassword_ : ProtectSecret(ProxyPassword);

    XmlDoc doc(xmlNewDoc(X("1.0")));
    xmlNode* root = doc ? xmlNewNode(nullptr, X("document")) : nullptr;
    if (!root)
        throw std::runtime_error("The settings cannot be saved: out of memory.");
    xmlDocSetRootElement(doc.get(), root);
    SetAttribute(root, "generator", "VRK");
    SetAttribute(root, "version", std::to_string(kSettingsVersion));
    SetAttribute(root, "mailcnt", std::to_string(mailCount_));
    SetAttribute(root, "locale", std::to_string(Locale()));
    SetAttribute(root, "corp", Corporation);
    SetAttribute(root, "alli", Alliance);
    SetAttribute(root, "faction", Faction);
    SetAttribute(root, "proxy", ProxyServer);
    SetAttribute(root, "port", ProxyPort);
    SetAttribute(root, "login", ProxyUser);
    SetAttribute(root, "pwd", pwd);
    SetAttribute(root, "history", BoolText(showHistory_));
    SetAttribute(root, "gs", BoolText(groupSend_));
    SetAttribute(root, "show_all", BoolText(showAllMails_));
    SetAttribute(root, "esi", Esi);
    // Only when set: a file of a player who names no contact stays as older versions wrote it.
    if (!Contact.empty())
        SetAttribute(root, "contact", Contact);
    SetAttribute(root, "sso", Sso);
    SetAttribute(root, "sso_client_id", SsoClientId);
    SetAttribute(root, "sso_callback", SsoCallback);
    xmlNode* keptRoot = kept_ ? xmlDocGetRootElement(kept_->Doc.get()) : nullptr;
    std::vector<xmlNode*> keptElements;
    if (keptRoot) {
        for (xmlAttr* a = keptRoot->properties; a; a = a->next)
            AddKeptAttribute(root, a->name, RawValue(a));
        for (xmlNode* node = keptRoot->children; node; node = node->next)
            keptElements.push_back(node);
    }
    const size_t before = kept_ ? std::min(keptElements.size(), size_t(kept_->Before)) : 0;
    auto copyKept = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i)
            xmlAddChild(root, xmlDocCopyNode(keptElements[i], doc.get(), 1));
    };
    copyKept(0, before);
    for (int i = 0; i < KBList.Count(); ++i) {
        const TKBData& kb = KBList.Items(i);
        xmlNode* node = xmlNewChild(root, nullptr, X(kBoardElement), nullptr);
        SetAttribute(node, "kbtitle", kb.Title);
        SetAttribute(node, "kbimage", kb.ImagePath);
        SetAttribute(node, "tpl", kb.TemplateName);
        SetAttribute(node, "env", TWiped{SealedVariables(kb, Templates)}.Text);
        SetAttribute(node, "send_looses", BoolText(kb.SendLooses));
        SetAttribute(node, "enabled", BoolText(kb.Enabled));
        for (const auto& [name, value] : kb.KeptAttributes)
            AddKeptAttribute(node, X(name.c_str()), value);
    }
    for (const TCharacterData& c : Characters) {
        xmlNode* node = xmlNewChild(root, nullptr, X(kCharacterElement), nullptr);
        SetAttribute(node, "id", std::to_string(c.Id));
        if (!c.NameAsRead.empty() && Utf8ToCp1251(c.NameAsRead) == c.Name)
            xmlNewProp(node, X("name"), X(c.NameAsRead.c_str()));
        else
            SetAttribute(node, "name", c.Name);
        SetAttribute(node, "corp_id", std::to_string(c.CorpId));
        SetAttribute(node, "feed", BoolText(c.Feed));
        SetAttribute(node, "corp_feed", BoolText(c.CorpFeed));
        SetAttribute(node, "post", c.Post);
        SetAttribute(node, "signed_in", c.SignedIn);
        SetAttribute(node, "token", c.Token);
        for (const auto& [name, value] : c.KeptAttributes)
            AddKeptAttribute(node, X(name.c_str()), value);
        if (kept_)
            if (const auto it = kept_->CharacterChildren.find(c.Id);
                it != kept_->CharacterChildren.end())
                for (xmlNode* child = it->second->children; child; child = child->next)
                    xmlAddChild(node, xmlDocCopyNode(child, doc.get(), 1));
    }
    copyKept(before, keptElements.size());

    XmlBuffer out;
    xmlDocDumpFormatMemoryEnc(doc.get(), &out.data, &out.size, "windows-1251", 1);
    if (!out.data || out.size <= 0)
        throw std::runtime_error("The settings cannot be saved: the document cannot be written "
                                 "in windows-1251.");
    // A later program's file may hold what this version cannot tell it is losing: it is
    // written over only once a copy of it is kept.
    if (newerOnDisk_ && !newerCopy_) {
        newerCopy_ = CopyBeside(SettingsFileName, ".version-" + std::to_string(newerVersion_));
        if (!newerCopy_)
            throw std::runtime_error("The settings cannot be saved: \"" +
                                     TextFromPath(SettingsFileName) +
                                     "\" was written by a later version of Vorkal, and no copy "
                                     "of it could be kept beside it.");
    }
    std::string error;
    if (!WriteFileAtomically(SettingsFileName,
                             std::string_view(reinterpret_cast<const char*>(out.data),
                                              static_cast<size_t>(out.size)),
                             &error, TFileAccess::OwnerOnly))
        throw std::runtime_error("The settings cannot be saved. " + error);
    mailCountHeld_ = false;
    newerOnDisk_ = false;
    if (!keepUnreadable)
        unreadablePassword_.reset();
}

void TSettingProvider::LoadTemplates() {
    Templates.Clear();
    unreadableTemplates_.clear();
    for (const std::filesystem::path& file :
         ListFiles(folders_.Layers(kTemplatesFolder), ".tpl", &unreadableTemplates_)) {
        TKBTemplate& tpl = Templates.Add();
        // An unreadable file is left out like one without a description.
        const bool read = tpl.OpenFile(file);
        if (!read)
            unreadableTemplates_.push_back(file);
        if (!read || tpl.GetValue(tvDescription).empty())
            Templates.Delete(Templates.Count() - 1);
    }
}

int TSettingProvider::Locale() const {
    return LanguageProvider->Locale();
}
void TSettingProvider::SetLocale(int locale) {
    LanguageProvider->SetLocale(locale);
}
std::string TSettingProvider::HelpFileName() const {
    return LanguageProvider->HelpFileName();
}
std::string TSettingProvider::GetLocalisedString(TMessage index) const {
    return LanguageProvider->GetString(index);
}

void TSettingProvider::SaveCharacters() {
    std::error_code ec;
    if (holdingSaves_ > 0 || !std::filesystem::exists(SettingsFileName, ec)) {
        Save();
        return;
    }
    TSettingProvider disk(folders_, nullptr, Locale());
    const bool read = disk.SettingsFileName == SettingsFileName
                          ? disk.kept_ != nullptr
                          : (disk.SettingsFileName = SettingsFileName, disk.Load());
    if (!read) {
        Save();
        return;
    }
    disk.Characters = Characters;
    disk.Save();
    // The file is this version's now; a copy of a later version's file was kept by that save.
    newerOnDisk_ = disk.newerOnDisk_;
    if (disk.newerCopy_)
        newerCopy_ = disk.newerCopy_;
}

void TSettingProvider::SaveOnce(const std::function<void()>& steps) {
    std::exception_ptr failure;
    HoldSaves();
    try {
        steps();
    } catch (...) {
        failure = std::current_exception();
    }
    ReleaseSaves();
    if (failure)
        std::rethrow_exception(failure);
}

void TSettingProvider::ReleaseSaves() {
    if (--holdingSaves_ == 0 && std::exchange(saveHeld_, false))
        Save();
}

void TSettingProvider::SetMailCount(int value) {
    mailCount_ = value;
    Save();
}

void TSettingProvider::HoldMailCount(int value) {
    mailCountHeld_ = mailCountHeld_ || value != mailCount_;
    mailCount_ = value;
}

void TSettingProvider::SaveHeldMailCount() {
    if (mailCountHeld_)
        Save();
}

void TSettingProvider::SetShowHistory(bool value) {
    showHistory_ = value;
    Save();
}

void TSettingProvider::SetGroupSend(bool value) {
    groupSend_ = value;
    Save();
}

void TSettingProvider::SetShowAllMails(bool value) {
    showAllMails_ = value;
    Save();
}

} // namespace vrk
