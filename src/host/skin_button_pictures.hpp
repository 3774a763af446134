#pragma once
// The game host's button-picture service over the skin folder: the pad family's pictures and the
// drawn key caps of input/button_pictures.hpp, and the splash through the same PNG loader.

#include <memory>

#include "host/host_seams.hpp"

namespace ksn {

std::shared_ptr<ButtonPictures> skin_button_pictures();

}  // namespace ksn
