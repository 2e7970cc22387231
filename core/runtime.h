// Clock, random bytes, process id, standard streams and sleeping.
#pragma once
#include <stdint.h>

double clock_seconds(void);
// Aborts with "qor: the system gave no random bytes" when the system has none.
void random_fill(void* buffer, uint32_t count);
uint32_t process_id(void);
void stdio_binary(void);
void sleep_ms(int32_t ms);
