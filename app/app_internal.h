// Shared inside app/ (and with its tests): the SDL side of the host and the
// frame function of the run modes.
#pragma once
#include <SDL.h>

#include "app/app.h"

// The KeyCode of an SDL key (layout key, keypad Enter included), or KEY_NONE.
KeyCode app_sdl_key(SDL_Keycode key);

// Clears the renderer's target to the opaque clear colour and replays the
// list onto it: each command clipped (empty clips skipped), its texture made
// on first use and kept in the texture table's gpu_image.
void app_replay(SDL_Renderer* renderer, const DrawList* list, uint32_t clear_color);
// Destroys every SDL texture the replay made and forgets the handles; before
// the renderer goes.
void app_release_textures(void);

// The window icon, decoded from the embedded PNG; absent when it can't be
// read. The caller frees it with SDL_FreeSurface.
SDL_Surface* app_icon_surface(void);
