#pragma once
// Audio output through SDL2: SDL picks the system's driver (PulseAudio, PipeWire, ALSA, or the
// disk/dummy drivers chosen with SDL_AUDIODRIVER) and converts our 48 kHz float stereo to
// whatever the device wants.

#include <memory>

#include "platform/audio_output.hpp"

namespace norvane::platform::sdl_audio {

std::shared_ptr<AudioBackend> make_sdl_backend();

}  // namespace norvane::platform::sdl_audio
