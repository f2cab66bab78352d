#pragma once

class TQuery;

// The organisation's sent messages, newest first, into the history query.
void ReloadHistory(TQuery& Query3);
