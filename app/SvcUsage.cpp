// quorvex-svc --help.
#include "app/SvcCli.h"

namespace {

// The synopsis and the actions with their arguments.
QString UsageActions() {
    // This list must match the six names in ActionNamed and each action's ParseAction flags. For
    // example, check accepts only --max-age and --json, and verify only --stream and
    // --scratch-dir. Each section ends with an empty line, so the three parts joined in
    // SvcCliUsage are separated by a blank line.
    return QStringLiteral(
        "Usage: quorvex-svc [--server HOST] [--protocol tcp|local] [--user NAME]\n"
        "                   [--password-file FILE | --password PASS] [--verbose] ACTION ARGS\n"
        "\n"
        "Runs one action of the Firebird service manager and prints its output as it comes.\n"
        "\n"
        "Actions:\n"
        "  backup   DATABASE BACKUP_FILE [--stream] [--overwrite] [--verify [--scratch-dir DIR]]\n"
        "           [--keep N] [--ignore-checksums] [--ignore-limbo] [--metadata-only]\n"
        "           [--no-garbage-collection] [--non-transportable] [--convert-ext-tables]\n"
        "  restore  BACKUP_FILE DATABASE [--stream] [--replace] [--page-size N]\n"
        "           [--page-buffers N] [--deactivate-indexes] [--no-validity]\n"
        "           [--one-at-a-time] [--no-shadow]\n"
        "  validate DATABASE [--full] [--check-only] [--ignore-checksum] [--kill-shadows] "
        "[--mend]\n"
        "  sweep    DATABASE\n"
        "  verify   BACKUP_FILE [--stream] [--scratch-dir DIR]\n"
        "  check    BACKUP_FILE [--max-age HOURS] [--json]\n"
        "\n");
}

// The options, one a line.
QString UsageOptions() {
    // Some defaults here restate values set in code. The 26 hours of --max-age is
    // DefaultMaxAgeHours in the check action, so changing one means changing the other. The
    // blanking of --password describes TakeArguments, which only does this for the "--password
    // PASS" and "--password=PASS" forms. "--json" names the compact single JSON object the check
    // action prints in place of its line.
    return QStringLiteral(
        "Options:\n"
        "  --server HOST      the database server (default: this computer)\n"
        "  --protocol P       tcp or local; tcp when --server is given, else local\n"
        "  --user NAME        user name (default: ISC_USER)\n"
        "  --password-file F  the password is the first line of the file F, which only its\n"
        "                     owner may read; - reads it from standard input (a pipe)\n"
        "  --password PASS    the password itself (default: ISC_PASSWORD); blanked from the\n"
        "                     process list once the program runs, but seen there until then:\n"
        "                     prefer --password-file\n"
        "  --verbose          print the server's progress lines\n"
        "  --stream           BACKUP_FILE is a file on this computer, sent through the\n"
        "                     connection whichever computer the server is (implied by .zst)\n"
        "  --overwrite        replace an existing BACKUP_FILE, once the new backup is complete\n"
        "  --verify           prove the backup by a trial restore before it counts as complete\n"
        "  --scratch-dir DIR  the trial restore's scratch database goes in DIR, as the server\n"
        "                     sees it (default: beside the backup file; with --stream, in the\n"
        "                     folder of the database backed up, as the server sees it)\n"
        "  --keep N           after a complete backup, keep the N newest of its series\n"
        "  --page-size N      restore with pages of N bytes (default: the backup's own)\n"
        "  --page-buffers N   the restored database's page buffers (default: the server's)\n"
        "  --max-age HOURS    check: the newest backup must be younger (default: 26)\n"
        "  --json             check: one JSON object instead of the line\n"
        "  --help             this text\n"
        "\n");
}

// What the actions promise, and the exit statuses.
QString UsageDetails() {
    // This part ends without a blank line because Print adds the final line feed. The exit
    // statuses should match the code. RunSvcCli returns 2 for a UsageError and 1 for any other
    // Exception, and the check action returns 0 only when its result is ok. A .zst name implying
    // --stream matches IsZstdName in the verify action. The line "backup and verify end with one
    // log line" matches the LogLine calls that close those runs. When an action's behaviour
    // changes, this text needs to change with it.
    return QStringLiteral(
        "DATABASE and BACKUP_FILE are paths as the server sees them. A restore counts as done\n"
        "only when the server ran it to the end without reporting a failure and the database is\n"
        "online with its indexes active. With --replace the backup file is first restored into\n"
        "a scratch database beside the target, under the same checks, so a backup that would\n"
        "not give a usable database never replaces a good one; the scratch is kept until the\n"
        "replace has passed the checks, and a failure names every database it leaves behind.\n"
        "\n"
        "A backup counts as done only when the server reports that it finished. When the server\n"
        "is this computer, the backup is written beside BACKUP_FILE under a temporary name that\n"
        "becomes BACKUP_FILE only then, so an interrupted backup leaves nothing that looks like\n"
        "one, and an existing BACKUP_FILE is refused unless --overwrite is given; on another\n"
        "computer's disk a failed backup is named as incomplete. A second backup into a file\n"
        "that one is writing is refused.\n"
        "\n"
        "In BACKUP_FILE, {date} stands for the date as yyyy_MM_dd and {time} for the time as\n"
        "HHmmss (no %, so the line goes into a crontab as it is). Beside each backup on this\n"
        "computer, BACKUP_FILE.counts keeps every table's record count as the backup wrote it\n"
        "and a mark that the backup completed. verify restores the backup into a scratch\n"
        "database, checks that the restore completed and left it online with its indexes\n"
        "active and that every table holds as many records as the backup wrote (without a\n"
        "counts file: as many as the restore reported), drops the scratch and prints the\n"
        "verdict. backup --verify does the same before the backup takes its name; a backup\n"
        "that fails the proof is a failed backup. --keep N deletes the backups of the same\n"
        "series (names that differ only in their digits, same folder and extension) beyond\n"
        "the N newest, with their counts files; only a file whose counts file says it is a\n"
        "complete backup of the same database counts, anything else is never deleted, and a\n"
        "failed backup deletes nothing. --verify and --keep need the backup file on this\n"
        "computer: run on the database server, or use --stream.\n"
        "\n"
        "With --stream the server sends the backup through the connection and this computer\n"
        "writes BACKUP_FILE (a temporary name until the backup is complete; an existing file\n"
        "only with --overwrite); restore and verify send it back the same way. A BACKUP_FILE\n"
        "ending in .zst is written and read as zstd, --stream implied; it is an ordinary zstd\n"
        "file: zstd -dc FILE | gbak -c stdin DB restores it too. Its counts file keeps the\n"
        "file's size and SHA-256, which verify and restore check before the server is asked\n"
        "for anything; the server does not say how many records a streamed backup wrote, so\n"
        "its counts file has them only once --verify has counted them.\n"
        "\n"
        "backup and verify end with one log line: the time, what was done, the\n"
        "outcome and how long it took. On a terminal, a progress line shows the table in\n"
        "hand, the tables done, the records so far and the time elapsed.\n"
        "\n"
        "A backup proven by --verify has its SHA-256 in its counts file too (a sha256 line\n"
        "after size). check reads files on this computer only, without the\n"
        "server or credentials: of the series BACKUP_FILE names (as backup names it, {date} and\n"
        "{time} allowed), it takes the newest complete backup by its counts file, re-reads it\n"
        "whole (unpacking .zst) against the size and, when recorded, the SHA-256, and prints\n"
        "one line: which backup, how old, proven or not, intact or not.\n"
        "\n"
        "Exit status: 0 on success (for verify: the backup is proven; for check: the newest\n"
        "backup is complete, intact and younger than --max-age), 1 when the action failed or\n"
        "was refused (also when a complete backup could not be given its counts file or old\n"
        "backups could not be deleted, as its message says), 2 for bad arguments, 128+N when\n"
        "stopped by signal N (SIGINT, SIGTERM, SIGHUP).\n");
}

}  // namespace

// The order of the three parts is the order in which --help prints them.
QString SvcCliUsage() {
    return UsageActions() + UsageOptions() + UsageDetails();
}
