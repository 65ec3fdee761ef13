// The program's fixed user-visible French texts; "{}" marks where a value is filled in.
#pragma once

namespace korvane::app::texts {

inline constexpr const char* kAppName = "Korvane";
inline constexpr const char* kTagline = "Données ouvertes du Point d'accès national";

// Line styles.
inline constexpr const char* kUnknownLine = "Ligne inconnue";
inline constexpr const char* kKindTram = "Tram";
inline constexpr const char* kKindMetro = "Métro";
inline constexpr const char* kKindRail = "Train";
inline constexpr const char* kKindBus = "Bus";
inline constexpr const char* kKindFerry = "Bateau";
inline constexpr const char* kKindCable = "Câble";
inline constexpr const char* kKindOther = "Autre";

// Errors wrapped for display.
inline constexpr const char* kFeedUnavailable = "Flux indisponible : {}";
inline constexpr const char* kListUnavailable = "Impossible de charger la liste : {}";
inline constexpr const char* kNamesUnavailable = "Noms des lignes indisponibles (numéros bruts affichés)";

// Capture mode, on the standard error stream.
inline constexpr const char* kCaptureImpossible = "capture impossible : {}";
inline constexpr const char* kCaptureEmpty = "image vide";

// Debug summary, on the standard error stream.
inline constexpr const char* kDebugSpeedLine = "vitesse affichée max {} m/s, sauts {}";
inline constexpr const char* kDebugPollLine =
    "{} véhicules, {} en mouvement, {} sur leur tracé, vitesse moyenne {} m/s, {}";
inline constexpr const char* kDebugSample = "{} m/s → +5 s: {} m";

// Start-up failures, on the standard error stream.
inline constexpr const char* kNoFont = "korvane : aucune police sans empattement trouvée ({})";
inline constexpr const char* kNoWindow = "korvane : impossible d'ouvrir la fenêtre ({})";

}  // namespace korvane::app::texts
