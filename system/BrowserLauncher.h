#pragma once

namespace clipwarden::system {

// Opens the user's default web browser (the desktop's handler for http
// addresses) with no address, so it shows its own start page. Finding no
// browser, or failing to start it, is silent. GUI thread.
void LaunchBrowser();

}  // namespace clipwarden::system
