#pragma once

#include <QString>
#include <QVariant>

#include <span>

struct SettingsTarget;

// The keys kept directly under the document's root, in the order they are
// written and read. Each names how its value is spelled and how it is taken
// from and put into the window.
namespace SettingsKeys {

enum class Encoding { Integer, Date, Time, Boolean, Path };

struct RootKey {
    const char *name;
    Encoding encoding;
    QVariant (*get)(const SettingsTarget &target, const char *name);
    void (*set)(const SettingsTarget &target, const char *name, const QVariant &value);
    // What an absent element means; null: the state stays as it is.
    void (*absent)(const SettingsTarget &target, const QString &directory);
};

std::span<const RootKey> rootKeys();
// Root keys written after the two groups, read like the others.
std::span<const RootKey> laterRootKeys();

// The vector map file a first run offers: "MapFile.mp" in the directory.
QString defaultMapFileName(const QString &directory);

} // namespace SettingsKeys
