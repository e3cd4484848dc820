// Names as a terminal may show them. Pure text.
#pragma once

// Replaces in place every byte below 0x20 and the byte 0x7F of `text` with
// '?', so that a name can't move the cursor, erase a line or ring the bell
// of the terminal that shows it. Safe in UTF-8 and code page 932: neither
// has such a byte inside a character.
void mask_control_bytes(char* text);
