/*
 * Keeps program settings as named string properties, each bound by getter and setter lambdas to a
 * field of the settings object, and moves them to and from a registry key. TGlobalConfig registers
 * its fields in its constructor. InitializeGlobalConfig builds one, points it at the product key,
 * loads it, and only then publishes it in a process-wide slot that GlobalConfig reads.
 * FinalizeGlobalConfig destroys it, and the destructor may save it back. The folder helpers
 * compute their paths once, on first call, from the executable's folder.
 */
#include "app/GlobalSettings.h"

#include "platform/text.h"

#include "platform/debug.h"
#include "platform/paths.h"
#include "platform/product.h"
#include "wipe/patternclass.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <stdexcept>

namespace purgix {
namespace {

// Kinds that SaveToRegistry never writes. Loading does not consult this list and reads any
// property whose stored value is a string.
bool Persisted(TPropertyKind kind) {
    switch (kind) {
    case tkClass:
    case tkMethod:
    case tkRecord:
    case tkInterface:
    case tkDynArray:
    case tkClassRef:
    case tkPointer:
    case tkProcedure:
        return false;
    default:
        return true;
    }
}

// The key of the settings at `path` below `root`, opened (and made when missing) for reading and
// writing; nothing when there is no path or the key cannot be opened.
std::optional<platform::TRegistry> OpenSettingsKey(platform::RegRootKey root,
                                                   const std::string& path) {
    if (path.empty())
        return std::nullopt;
    platform::TRegistry reg(root);
    if (!reg.OpenKey(path, true))
        return std::nullopt;
    return reg;
}

// A function-local static, so the slot exists on first use; it stays empty until
// InitializeGlobalConfig and again after FinalizeGlobalConfig.
std::unique_ptr<TGlobalConfig>& ConfigSlot() {
    static std::unique_ptr<TGlobalConfig> config;
    return config;
}

} // namespace

TGlobalSettings::~TGlobalSettings() = default;

void TGlobalSettings::RegisterProperty(TPersistedProperty property) {
    FProperties.push_back(std::move(property));
}

// The lambdas hold a reference to `field`, so the field must live as long as this settings object;
// TGlobalConfig passes its own members.
void TGlobalSettings::RegisterString(const std::string& name, std::string& field) {
    RegisterProperty({name, tkString, [&field] { return field; },
                      [&field](const std::string& text) { field = text; }});
}

void TGlobalSettings::RegisterInteger(const std::string& name, std::int64_t& field) {
    RegisterProperty({name, tkInt64, [&field] { return std::to_string(field); },
                      [&field](const std::string& text) {
                          std::int64_t v = 0;
                          const auto [p, ec] =
                              std::from_chars(text.data(), text.data() + text.size(), v);
                          // Anything that is not a whole decimal number with nothing left over
                          // becomes 0: "42" gives 42 and "-5" gives -5, while "42x", " 42" and ""
                          // all give 0.
                          field = (ec == std::errc{} && p == text.data() + text.size()) ? v : 0;
                      }});
}

void TGlobalSettings::RegisterEnumeration(const std::string& name, int& field,
                                          std::vector<std::string> names) {
    // One shared copy of the names serves both lambdas.
    auto shared = std::make_shared<std::vector<std::string>>(std::move(names));
    RegisterProperty({name, tkEnumeration,
                      [&field, shared] {
                          // Out-of-range values are written as their number, e.g. 7 with three
                          // names gives "7"; the setter accepts names only, so such text throws
                          // when it is read back.
                          return field >= 0 && static_cast<std::size_t>(field) < shared->size()
                                     ? (*shared)[static_cast<std::size_t>(field)]
                                     : std::to_string(field);
                      },
                      [&field, shared](const std::string& text) {
                          // Names match without regard to ASCII case. Unknown text throws and
                          // leaves the field unchanged; LoadFromRegistry catches and logs it.
                          for (std::size_t i = 0; i < shared->size(); ++i)
                              if (platform::AsciiLower((*shared)[i]) ==
                                  platform::AsciiLower(text)) {
                                  field = static_cast<int>(i);
                                  return;
                              }
                          throw std::invalid_argument("Not a valid value for this type");
                      }});
}

std::vector<TPersistedProperty> TGlobalSettings::Properties() const {
    // A sorted copy, ordered by lowercased name; stable_sort keeps registration order between
    // names that differ only in case.
    std::vector<TPersistedProperty> sorted = FProperties;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        return platform::AsciiLower(a.name) < platform::AsciiLower(b.name);
    });
    return sorted;
}

void TGlobalSettings::LoadFromRegistry() {
    std::optional<platform::TRegistry> reg = OpenSettingsKey(FRegRootKey, FRegPath);
    if (!reg)
        return;
    for (const TPersistedProperty& p : Properties()) {
        const auto value = reg->ReadValue(p.name);
        // A missing value, or a value of any other registry type, leaves the field at its current
        // value.
        if (!value || (value->type != platform::REG_SZ && value->type != platform::REG_EXPAND_SZ))
            continue;
        try {
            p.set(value->text);
        } catch (const std::exception& e) {
            platform::DebugOutput(std::string("EX COULD NOT LOAD VALUE FROM REGISTRY: ") +
                                  e.what());
        }
    }
}

void TGlobalSettings::SaveToRegistry() {
    std::optional<platform::TRegistry> reg = OpenSettingsKey(FRegRootKey, FRegPath);
    if (!reg)
        return;
    for (const TPersistedProperty& p : Properties()) {
        if (!Persisted(p.kind))
            continue;
        try {
            // Array kinds are stored as an empty string instead of their text.
            reg->WriteString(p.name, p.kind == tkArray ? std::string() : p.get());
        } catch (const std::exception& e) {
            platform::DebugOutput(std::string("EX COULD NOT SAVE VALUE TO REGISTRY: ") + e.what());
        }
    }
}

TGlobalConfig::TGlobalConfig()
    : FLastMethodGuid(GUID_DEFAULT_METHOD), FLogFileDir(ProgramFolder() + "Logs/") {
    RegisterString("LastMethodGUID", FLastMethodGuid);
    RegisterString("LogFileDir", FLogFileDir);
}

// Saving happens here, while the derived fields still exist.
TGlobalConfig::~TGlobalConfig() {
    if (!RegPath().empty() && ForceSave())
        SaveToRegistry();
}

const std::string& ProgramFolder() {
    static const std::string folder = platform::ExecutableDir();
    return folder;
}

const std::string& DataFolder() {
    static const std::string folder = ProgramFolder() + "Data/";
    return folder;
}

const std::string& GraphicsFolder() {
    static const std::string folder = ProgramFolder() + "Graphics/";
    return folder;
}

const std::string& MethodFilePath() {
    static const std::string path = DataFolder() + "algorithm.xml";
    return path;
}

TGlobalConfig& GlobalConfig() {
    if (!ConfigSlot())
        throw std::logic_error("GlobalConfig used before InitializeGlobalConfig");
    return *ConfigSlot();
}

// The config is loaded before it is moved into the slot, so GlobalConfig still throws while
// loading runs; calling this again replaces and destroys any earlier config.
void InitializeGlobalConfig() {
    auto config = std::make_unique<TGlobalConfig>();
    config->SetRegPath(std::string(ProductRegistryKey));
    config->LoadFromRegistry();
    ConfigSlot() = std::move(config);
}

void FinalizeGlobalConfig() {
    ConfigSlot().reset();
}

} // namespace purgix
