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

// Side panel: network card.
inline constexpr const char* kCity = "Ville";
inline constexpr const char* kNoCityChosen = "Aucune ville choisie";
inline constexpr const char* kNetworkName = "Réseau {}";
inline constexpr const char* kAreaSuffix = " · {}";
inline constexpr const char* kLoadingCatalog = "Chargement de la liste des réseaux…";
inline constexpr const char* kNoPortal = "Pas de connexion au portail national";
inline constexpr const char* kSearchingVehicles = "Recherche des véhicules…";
inline constexpr const char* kNoVehicleYet = "Aucun véhicule en circulation pour l'instant";
inline constexpr const char* kLive = "En direct · {} véhicule{} · mis à jour {}";
inline constexpr const char* kLoadingNames = "Chargement des noms et couleurs des lignes…";
inline constexpr const char* kTimetableNotKept = "Horaires chargés sans être gardés : {}";
inline constexpr const char* kTimetablePreviousKept =
    "Nouveaux horaires refusés, les précédents restent utilisés : {}";
inline constexpr const char* kChooseCity = "Choisir la ville";
inline constexpr const char* kCloseCityList = "Fermer la liste des villes";

// Side panel: city picker.
inline constexpr const char* kNetworkCount = "{} villes et réseaux montrent leurs véhicules en direct";
inline constexpr const char* kCityHint = "Tapez le nom de votre ville…";
inline constexpr const char* kLoading = "Chargement…";
inline constexpr const char* kNoCityFound =
    "Aucune ville trouvée. Le réseau de cette ville ne publie peut-être pas encore la position de ses "
    "véhicules sur le portail national (c'est le cas de Paris, Lyon, Marseille, Toulouse, Nantes, Strasbourg "
    "et Lille, qui ne donnent que les prochains passages).";

// Side panel: display controls.
inline constexpr const char* kShow = "Afficher";
inline constexpr const char* kChipTram = "Tram";
inline constexpr const char* kChipBus = "Bus";
inline constexpr const char* kChipOther = "Autres";
inline constexpr const char* kChipText = "{}  {}";
inline constexpr const char* kRefreshEvery = "Mise à jour toutes les";
inline constexpr const char* kRefreshPeriod = "{} s";

// Lines list.
inline constexpr const char* kLinesInService = "Lignes en circulation";
inline constexpr const char* kAllLines = "Toutes les lignes";
inline constexpr const char* kLineHint = "Rechercher une ligne…";
inline constexpr const char* kLinesPlaceholder =
    "Les lignes apparaîtront ici dès que des véhicules seront reçus.";

// Vehicle card.
inline constexpr const char* kClose = "Fermer";
inline constexpr const char* kTowards = "Vers {}";
inline constexpr const char* kUnknownDirection = "Direction inconnue";
inline constexpr const char* kArriving = "Arrive à";
inline constexpr const char* kStoppedAt = "À l'arrêt";
inline constexpr const char* kNextStop = "Prochain arrêt :";
inline constexpr const char* kOccupancy = "Affluence";
inline constexpr const char* kOccEmpty = "Vide";
inline constexpr const char* kOccManySeats = "Beaucoup de places";
inline constexpr const char* kOccFewSeats = "Quelques places";
inline constexpr const char* kOccStanding = "Places debout";
inline constexpr const char* kOccFull = "Complet";
inline constexpr const char* kOccNotAccepting = "Ne prend pas de voyageurs";
inline constexpr const char* kSpeed = "Vitesse";
inline constexpr const char* kSpeedValue = "{} km/h";
inline constexpr const char* kVehicleNumber = "Véhicule n°";
inline constexpr const char* kPosition = "Position";
inline constexpr const char* kCentreOnVehicle = "Centrer sur ce véhicule";

// Map.
inline constexpr const char* kAgeSecs = "il y a {} s";
inline constexpr const char* kAgeMins = "il y a {} min";
inline constexpr const char* kAgeHours = "il y a {} h";
inline constexpr const char* kBannerUnstable =
    "EN DIRECT · connexion instable, nouvel essai… (dernières positions {})";
inline constexpr const char* kBannerReceiving = "EN DIRECT · réception des positions…";
inline constexpr const char* kBannerReceived =
    "EN DIRECT · positions reçues {} · mise à jour toutes les {} s";
inline constexpr const char* kNoteNoVehicle = "Aucun véhicule n'est signalé en ce moment sur ce réseau.";
inline constexpr const char* kNoteFeedFailed = "Le flux en direct ne répond pas : {}";
inline constexpr const char* kTooltipTowards = " · vers {}";
inline constexpr const char* kAttribution = "© les contributeurs d'OpenStreetMap · Données : ";
inline constexpr const char* kTileNote = "Fond de carte indisponible (pas de connexion ?)";
inline constexpr const char* kZoomIn = "+";
inline constexpr const char* kZoomInHover = "Zoomer";
inline constexpr const char* kZoomOut = "\u2212";
inline constexpr const char* kZoomOutHover = "Dézoomer";
inline constexpr const char* kZoomAll = "Tout";
inline constexpr const char* kZoomAllHover = "Voir tout le réseau";
inline constexpr const char* kLegendBus = "Bus";
inline constexpr const char* kLegendTram = "Tram";

}  // namespace korvane::app::texts
