#pragma once
// A replace in the time of one restore: the scratch database that the checked restore restored and
// proved beside the target (SafeRestore.h) takes the target's place by a swap of files, instead of
// a second restore over the target.
//
// Only where the swap carries the whole database along: the server is this computer, the target
// is a single plain file in normal use, with no secondary files and no shadow (those live under
// names of their own), and this program may rename files in its folder. PlanSwap says why not,
// and the caller restores over the target instead.
//
// The order keeps a whole database under the target's name at every moment and never replaces a
// file:
// 1. the scratch and the target are shut down completely through the service manager, which ends
//    every attachment and makes the server close the files (it knows an open database by the name
//    it opened it under, and keeps one open a while after its last detach: renamed while open, a
//    database would go on being used under its former name); an attachment to each is then tried,
//    and must be refused; the new file is written to the disk;
// 2. the old file gets a second name that says what it is, TARGET.antigo-…, made as a new link,
//    which fails rather than replace anything;
// 3. the scratch and the target exchange their names in one step: whoever opens the target's name
//    meets a whole database, shut down (the old one, then the new one), never a name half
//    renamed;
// 4. the new target is brought online and attached to prove it, and only then the old file goes.
// Whatever fails before step 3 puts everything back: the second name goes and both databases are
// brought online again. From step 3 on, the new database is in place. The new file gets the old
// one's owner, group and mode where this program may give them.
//
// A backup of the database that runs meanwhile meets the shut-down database, as any program does,
// and fails; one that ran before the shutdown is ended by it.

#include <QString>
#include <QStringList>

#include <functional>

#include "SafeRestore.h"

struct SwapPlan {
    bool possible = false;
    QString why;           // why not, when not possible
    QString path;          // the target, on this computer
    bool present = false;  // a database is at the target; else the scratch just takes its name
};

// Whether the database `target` can be replaced by a swap. Reads its files through an attachment.
SwapPlan PlanSwap(const ServerAccess& who, const RunDatabase& target);

struct SwapResult {
    enum Outcome {
        Done,    // the new database is in place and online
        Undone,  // nothing changed: the old database is under its name, in use as before
        Failed,  // something could not be put right; `lines` say what is where
    } outcome = Failed;
    // Undone, Failed: what happened and what became of the databases, for the user.
    QStringList lines;
    // Done: what else the user must be told (a leftover name, an owner that could not be kept).
    QString notice;
    // Undone: why the swap was not done; and whether a restore over the target may follow (a file
    // operation was refused, the server is at hand, nobody asked the program to stop).
    QString why;
    bool restoreInstead = false;
};

// Swaps the proven `scratch` (beside the target, never touched by anyone since the proof) into
// the place of `target` by the plan. `afterStep`, when set, is called after each step.
SwapResult SwapIntoPlace(const ServerAccess& who, const SwapPlan& plan, const RunDatabase& target,
                         const RunDatabase& scratch,
                         const std::function<void(SwapStep)>& afterStep);
