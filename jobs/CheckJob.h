#pragma once
// The check job: is the newest backup of a series there, whole and recent? For monitoring between
// restores: it reads files on this computer only and never talks to the server, so it needs no
// credentials.
//
// The series is named as a backup names its file (placeholders expanded with now, then every
// file of that folder of the same series). The newest complete backup is the one whose counts
// file carries the complete mark under the file's own name, newest by the time recorded there;
// it is then re-read from its first byte to its last (unpacked when ".zst") against the size and,
// when recorded, the SHA-256 in its counts file.

#include <QDateTime>
#include <QString>
#include <QStringList>

class Clock;

struct CheckResult {
    QString series;  // the series as asked, placeholders expanded
    QString file;    // the newest complete backup's path; empty when there is none
    QDateTime time;  // when it completed, by its counts file (UTC)
    double ageHours = 0;
    bool proven = false;         // its counts file says a trial restore proved it
    QDateTime provenTime;        // when
    bool intact = false;         // re-read whole, of the recorded size (and hash)
    qint64 size = -1;            // the size its counts file records
    bool sha256Checked = false;  // a recorded SHA-256 was compared
    double maxAgeHours = 0;
    bool ok = false;          // complete, intact and younger than the maximum age
    QString reason;           // why not ok, in the user's words; empty when ok
    QStringList notes;        // files of the series left out, and why
    QStringList futureNotes;  // backups dated after now (a clock ahead?), left out
};

class CheckJob {
public:
    explicit CheckJob(const Clock& clock) : clock_(clock) {}

    // Checks the series of `backupFile` (a path on this computer, {date} and {time} allowed):
    // ok only when its newest complete backup is intact and younger than `maxAgeHours`. Raises
    // EBackupNameError for an unknown placeholder; everything else ends in the result.
    CheckResult Run(const QString& backupFile, double maxAgeHours) const;

private:
    const Clock& clock_;
};
