pragma Singleton
pragma ComponentBehavior: Bound
import QtQml

// Code points of the Material Design icon font by icon name.
QtObject {
    readonly property var codes: ({
        "arrow_back": 0xe5c4,
        "bolt": 0xea0b,
        "check": 0xe5ca,
        "check_circle": 0xe86c,
        "checklist": 0xe6b1,
        "chevron_left": 0xe5cb,
        "chevron_right": 0xe5cc,
        "close": 0xe5cd,
        "cloud_off": 0xe2c1,
        "dark_mode": 0xe51c,
        "delete_outline": 0xe92e,
        "description": 0xe873,
        "devices": 0xe1b1,
        "error_outline": 0xe001,
        "expand_more": 0xe5cf,
        "explore_off": 0xe9a8,
        "handshake": 0xebcb,
        "info_outline": 0xe88f,
        "inventory_2": 0xe1a1,
        "laptop_mac": 0xe320,
        "laptop_windows": 0xe321,
        "live_tv": 0xe639,
        "local_offer": 0xe54e,
        "lock": 0xe897,
        "login": 0xea77,
        "logout": 0xe9ba,
        "mail_outline": 0xe0e1,
        "open_in_new": 0xe89e,
        "person": 0xe7fd,
        "person_outline": 0xe7ff,
        "phone_android": 0xe324,
        "phone_iphone": 0xe325,
        "policy": 0xea17,
        "power_settings_new": 0xe8ac,
        "refresh": 0xe5d5,
        "replay": 0xe042,
        "search": 0xe8b6,
        "search_off": 0xea76,
        "settings": 0xe8b8,
        "shield": 0xe9e0,
        "speed": 0xe9e4,
        "sports_esports": 0xea28,
        "support_agent": 0xf0e2,
        "tune": 0xe429,
        "verified_user": 0xe8e8,
        "visibility_off": 0xe8f5,
        "vpn_key_off": 0xeb7a,
        "vpn_lock": 0xe62f
    })

    function glyph(name) {
        const code = codes[name]
        return code === undefined ? "" : String.fromCodePoint(code)
    }
}
