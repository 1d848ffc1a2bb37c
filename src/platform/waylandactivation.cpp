#include "platform/waylandactivation.h"

#include "xdg-activation-v1-client-protocol.h"

#include <wayland-client.h>

#include <cstring>

namespace {

struct TokenRequest
{
    xdg_activation_v1 *activation = nullptr;
    QString token;
};

void announce(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t)
{
    auto *request = static_cast<TokenRequest *>(data);
    if (!request->activation && std::strcmp(interface, xdg_activation_v1_interface.name) == 0)
        request->activation = static_cast<xdg_activation_v1 *>(
            wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1));
}

void withdraw(void *, wl_registry *, uint32_t) {}

const wl_registry_listener registryListener{announce, withdraw};

void tokenDone(void *data, xdg_activation_token_v1 *, const char *token)
{
    static_cast<TokenRequest *>(data)->token = QString::fromUtf8(token);
}

const xdg_activation_token_v1_listener tokenListener{tokenDone};

} // namespace

namespace WaylandActivation {

QString newToken()
{
    wl_display *display = wl_display_connect(nullptr);
    if (!display)
        return {};
    TokenRequest request;
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &request);
    wl_display_roundtrip(display);
    if (request.activation) {
        xdg_activation_token_v1 *token = xdg_activation_v1_get_activation_token(request.activation);
        xdg_activation_token_v1_add_listener(token, &tokenListener, &request);
        xdg_activation_token_v1_commit(token);
        // The token comes in answer to the commit, before the round trip ends.
        wl_display_roundtrip(display);
        xdg_activation_token_v1_destroy(token);
        xdg_activation_v1_destroy(request.activation);
    }
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return request.token;
}

} // namespace WaylandActivation
