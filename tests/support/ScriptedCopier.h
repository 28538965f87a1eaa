#pragma once
// The database copy's seam for tests that must not copy a real database file, or must see a
// copy fail as on a full disk.

#include <QString>

#include <utility>
#include <vector>

#include "backup/DatabaseCopy.h"

// Records what it was asked to copy and answers `result`: a success unless a test says otherwise.
class ScriptedCopier : public FileCopier {
public:
    ScriptedCopier() = default;
    explicit ScriptedCopier(CopyResult answer) : result(std::move(answer)) {}

    CopyResult Copy(const QString& source, const QString& target) override {
        calls.emplace_back(source, target);
        return result;
    }

    CopyResult result{true, QString()};
    std::vector<std::pair<QString, QString>> calls;
};
