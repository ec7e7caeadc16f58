// ostrel-desktop: the application on the desktop backend.

#include "app/config/content_security_policy.hpp"
#include "app/startup.hpp"
#include "desktop.hpp"

int main(int, char **argv) {
  namespace gtk = ostrel::shell::gtk;
  gtk::executable_path_at_start();  // before an update can swap the install
  auto backend = std::make_shared<gtk::GtkBackend>(gtk::desktop_options(
      {ostrel::embedded_assets::AssetSource(), ostrel::app_config::content_security_policy()}));
  int code = ostrel::app_lib::run(backend);
  if (backend->restart_requested()) return gtk::start_again(argv);
  return code;
}
