// stderr as systemd's journal. systemd.exec(5): when a service's stderr is
// connected to the journal (StandardError=journal), $JOURNAL_STREAM holds
// the device and inode numbers of that stream, in decimal, as
// "DEVICE:INODE"; a process knows its stderr is still the journal when
// fstat(2) of it gives the same two numbers (a variable that is merely set
// may have been inherited across a redirection).
#pragma once

namespace door {

// True when journalStream (the variable's value; nullptr when unset) names
// the file fd is open on.
bool StreamIsJournal(const char* journalStream, int fd);

}  // namespace door
