// The program's fixed user-visible French texts; "{}" marks where a value is filled in.
//
// Texts drawn in the window follow French typography: a no-break space (\u00a0) between a number and
// its unit and before ":", a narrow no-break space (\u202f) before "?", "!" and ";", and the typographic
// apostrophe ’. Texts written to the standard error stream keep plain spaces and straight apostrophes:
// scripts read them.
#pragma once

namespace korvane::app::texts {

// Placeholders carry no index, so values go in from left to right: a rewording that swaps two "{}"
// needs the same swap where the values are passed.
inline constexpr const char* kAppName = "Korvane";
inline constexpr const char* kTagline = "Données ouvertes du Point d’accès national";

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
inline constexpr const char* kFeedUnavailable = "Flux indisponible\u00a0: {}";
inline constexpr const char* kListUnavailable = "Impossible de charger la liste\u00a0: {}";
inline constexpr const char* kNamesUnavailable = "Noms des lignes indisponibles (numéros bruts affichés)";

// Capture mode, on the standard error stream.
inline constexpr const char* kCaptureImpossible = "capture impossible : {}";
inline constexpr const char* kCaptureEmpty = "image vide";

// Debug summary, on the standard error stream.
inline constexpr const char* kDebugSpeedLine = "vitesse affichée max {} m/s, sauts {}";
// Five values in this order: vehicles, those moving, those on their path, mean speed, and a last
// one without any label here, which must bring its own words.
inline constexpr const char* kDebugPollLine =
    "{} véhicules, {} en mouvement, {} sur leur tracé, vitesse moyenne {} m/s, {}";
// The horizon of 5 s is written into the text, so it must change together with the calculation
// that supplies the distance.
inline constexpr const char* kDebugSample = "{} m/s → +5 s: {} m";

// Start-up failures, on the standard error stream.
inline constexpr const char* kNoFont = "korvane : aucune police sans empattement trouvée ({})";
inline constexpr const char* kNoWindow = "korvane : impossible d'ouvrir la fenêtre ({})";

// Side panel: network card.
inline constexpr const char* kCity = "Ville";
inline constexpr const char* kNoCityChosen = "Aucune ville choisie";
// Needs a name: an empty one would leave "Réseau " with nothing after it, where kUnnamedNetwork
// reads as a whole.
inline constexpr const char* kNetworkName = "Réseau {}";
inline constexpr const char* kUnnamedNetwork = "Réseau sans nom";
// Brings its own leading separator, so it is appended directly to the text before it.
inline constexpr const char* kAreaSuffix = " · {}";
inline constexpr const char* kLoadingCatalog = "Chargement de la liste des réseaux…";
inline constexpr const char* kNoPortal = "Pas de connexion au portail national";
inline constexpr const char* kPortalFailed = "Le portail national ne répond pas\u00a0: {}";
inline constexpr const char* kSearchingVehicles = "Recherche des véhicules…";
inline constexpr const char* kNoVehicleYet = "Aucun véhicule en circulation pour l’instant";
// Count, plural ending, age. The second "{}" touches the noun and takes "s" or nothing: 12 gives
// "12 véhicules", while French writes 0 and 1 without "s".
inline constexpr const char* kLive = "En direct · {} véhicule{} · mis à jour {}";
inline constexpr const char* kLoadingNames = "Chargement des noms et couleurs des lignes…";
// The timetable archive on its way: a whole percent, or whole megabytes when the size is unknown.
inline constexpr const char* kDownloadingPercent = "Téléchargement des horaires… {}\u00a0%";
inline constexpr const char* kDownloadingMegabytes = "Téléchargement des horaires… {}\u00a0Mo";
// The timetable is in use here and just was not stored; in kTimetablePreviousKept the new one was
// refused. In both the value is the reason.
inline constexpr const char* kTimetableNotKept = "Horaires chargés sans être gardés\u00a0: {}";
inline constexpr const char* kTimetablePreviousKept =
    "Nouveaux horaires refusés, les précédents restent utilisés\u00a0: {}";
// Takes a count and a plural ending as kLive does. One of the two suffixes below can follow
// directly, since each starts with its own separator.
inline constexpr const char* kScheduleStatus = "Horaires théoriques · {} véhicule{}";
inline constexpr const char* kScheduleStatusDelays = " · retards reçus {}";
inline constexpr const char* kScheduleStatusNoDelays = " · retards indisponibles";
inline constexpr const char* kScheduleReading = "Lecture des horaires…";
inline constexpr const char* kScheduleUnavailable = "Horaires illisibles\u00a0: {}";
inline constexpr const char* kChooseCity = "Choisir la ville";
inline constexpr const char* kCloseCityList = "Fermer la liste des villes";

// Side panel: city picker.
inline constexpr const char* kNetworkCount = "{} villes et réseaux montrent leurs véhicules en direct";
inline constexpr const char* kNetworkCountOne =
    "{} ville ou réseau montre ses véhicules en direct";  // 0 and 1
inline constexpr const char* kCityHint = "Tapez le nom de votre ville…";
inline constexpr const char* kLoading = "Chargement…";
// Adjacent literals are joined without a gap, so the blank before the closing quote is what
// separates "ses" from "véhicules".
inline constexpr const char* kNoCityFound =
    "Aucune ville trouvée. Le réseau de cette ville ne publie peut-être encore ni la position de ses "
    "véhicules ni ses horaires sur le portail national.";
inline constexpr const char* kTimetablesHeading = "Horaires théoriques";
inline constexpr const char* kTimetableWithDelays = "Positions d’après les horaires et les retards annoncés";
inline constexpr const char* kTimetableOnly = "Positions d’après les horaires seulement";

// Side panel: display controls.
inline constexpr const char* kShow = "Afficher";
inline constexpr const char* kChipTram = "Tram";
inline constexpr const char* kChipBus = "Bus";
inline constexpr const char* kChipOther = "Autres";
// The two plain blanks are deliberate spacing between the two values and should survive any
// tidying.
inline constexpr const char* kChipText = "{}  {}";
// Has no colon because it reads on into kRefreshPeriod: "Mise à jour toutes les 10 s".
inline constexpr const char* kRefreshEvery = "Mise à jour toutes les";
inline constexpr const char* kRefreshPeriod = "{}\u00a0s";

// Lines list.
inline constexpr const char* kLinesInService = "Lignes en circulation";
inline constexpr const char* kAllLines = "Toutes les lignes";
inline constexpr const char* kLineHint = "Rechercher une ligne…";
inline constexpr const char* kLineWhole = "{} · {}";
inline constexpr const char* kLinesPlaceholder =
    "Les lignes apparaîtront ici dès que des véhicules seront reçus.";

// Vehicle card.
inline constexpr const char* kClose = "Fermer";
inline constexpr const char* kTowards = "Vers {}";
inline constexpr const char* kUnknownDirection = "Direction inconnue";
// Three ways a vehicle stands to a stop: arriving, standing there, or heading for it. kNextStop
// carries its own colon, the other two have none.
inline constexpr const char* kArriving = "Arrive à";
inline constexpr const char* kStoppedAt = "À l’arrêt";
inline constexpr const char* kNextStop = "Prochain arrêt\u00a0:";
inline constexpr const char* kOccupancy = "Affluence";
// From here the degrees run from emptiest to fullest; the last one, kOccNotAccepting, is a refusal
// of passengers and not a degree of filling.
inline constexpr const char* kOccEmpty = "Vide";
inline constexpr const char* kOccManySeats = "Beaucoup de places";
inline constexpr const char* kOccFewSeats = "Quelques places";
inline constexpr const char* kOccStanding = "Places debout";
inline constexpr const char* kOccFull = "Complet";
inline constexpr const char* kOccNotAccepting = "Ne prend pas de voyageurs";
inline constexpr const char* kSpeed = "Vitesse";
inline constexpr const char* kSpeedValue = "{}\u00a0km/h";
inline constexpr const char* kVehicleNumber = "Véhicule n°";
inline constexpr const char* kPosition = "Position";
inline constexpr const char* kScheduledPosition = "Position théorique";
inline constexpr const char* kFromTimetable = "d’après les horaires";
inline constexpr const char* kOnTime = "à l’heure";
// The words tell the direction, so the value is a count of minutes without a sign: three minutes
// early is "en avance 3 min", not -3.
inline constexpr const char* kLate = "retard {}\u00a0min";
inline constexpr const char* kEarly = "en avance {}\u00a0min";
// The vehicle card passes this as an ImGui button label, which is also the button's ID: it must
// not be empty, and anything after "##" would not be drawn.
inline constexpr const char* kCentreOnVehicle = "Centrer sur ce véhicule";
inline constexpr const char* kFollow = "Suivre";
// The "(f)" here and in kFollowingHover repeats the key of kKeysFollow; the three change together.
inline constexpr const char* kFollowHover = "Garder ce véhicule au centre de la carte (f)";
// The vehicle card also measures this text to place the dot left of the centred label, so the
// label drawn and the text measured must stay the same.
inline constexpr const char* kFollowing = "Suivi en cours";
inline constexpr const char* kFollowingHover = "Arrêter le suivi (f)";
// The feminine agrees with "Position". The value is a whole age phrase, as kAgeSecs gives: "reçue
// il y a 12 s".
inline constexpr const char* kPositionReceived = "reçue {}";
inline constexpr const char* kPositionEstimated = "estimée · dernière position reçue {}";

// Map.
inline constexpr const char* kAgeSecs = "il y a {}\u00a0s";
inline constexpr const char* kAgeMins = "il y a {}\u00a0min";
inline constexpr const char* kAgeHours = "il y a {}\u00a0h";
inline constexpr const char* kBannerUnstable =
    "EN DIRECT · connexion instable, nouvel essai… (dernières positions {})";
inline constexpr const char* kBannerReceiving = "EN DIRECT · réception des positions…";
// An age phrase with its unit, then a bare number of seconds whose unit is in the text: "positions
// reçues il y a 8 s · mise à jour toutes les 10 s".
inline constexpr const char* kBannerReceived =
    "EN DIRECT · positions reçues {} · mise à jour toutes les {}\u00a0s";
inline constexpr const char* kNoteNoVehicle = "Aucun véhicule n’est signalé en ce moment sur ce réseau.";
inline constexpr const char* kNoteFeedFailed = "Le flux en direct ne répond pas\u00a0: {}";
// The opening of a banner that one of the next two texts can continue; both begin with a blank, so
// nothing is put between the parts.
inline constexpr const char* kBannerSchedule =
    "HORAIRES THÉORIQUES · positions calculées d’après les horaires";
inline constexpr const char* kBannerScheduleDelays = " et les retards annoncés {}";
inline constexpr const char* kBannerNoDelays = " · retards indisponibles";
inline constexpr const char* kNoteCalendarUncovered = "Les horaires publiés ne couvrent pas aujourd’hui";
inline constexpr const char* kNoteNoScheduledTrip = "Aucun trajet n’est prévu en ce moment sur ce réseau.";
inline constexpr const char* kTooltipTowards = " · vers {}";
// Ends in a plain blank because the source of the data is appended after it, while
// kAttributionShort has a place for its value. OpenStreetMap's licence asks for this credit.
inline constexpr const char* kAttribution = "© les contributeurs d’OpenStreetMap · Données\u00a0: ";
inline constexpr const char* kAttributionShort = "© OpenStreetMap · {}";
inline constexpr const char* kTileNote = "Fond de carte indisponible (pas de connexion\u202f?)";
inline constexpr const char* kZoomIn = "+";
inline constexpr const char* kZoomInHover = "Zoomer";
// U+2212, the minus sign, made to match the "+" of the other button; kKeysZoom has the plain
// hyphen because that is the key to press.
inline constexpr const char* kZoomOut = "\u2212";
inline constexpr const char* kZoomOutHover = "Dézoomer";
inline constexpr const char* kZoomAll = "Tout";
inline constexpr const char* kZoomAllHover = "Voir tout le réseau";
inline constexpr const char* kLegendBus = "Bus";
inline constexpr const char* kLegendTram = "Tram";
inline constexpr const char* kLegendScheduled = "Contour seul\u00a0: position d’après les horaires";

// Keyboard shortcuts and their help overlay.
inline constexpr const char* kHelpTitle = "Raccourcis clavier";
inline constexpr const char* kHelpFooter = "Échap ou F1 pour fermer";
// From here each kKeys text is followed by the kAction text that explains it. The narrow no-break
// space keeps "?", here a key, beside "ou".
inline constexpr const char* kKeysHelp = "F1 ou\u202f?";
inline constexpr const char* kActionHelp = "Afficher ou masquer cette aide";
inline constexpr const char* kKeysFindCity = "/ ou Ctrl+F";
inline constexpr const char* kActionFindCity = "Chercher une ville";
inline constexpr const char* kKeysFindLine = "Ctrl+L";
inline constexpr const char* kActionFindLine = "Chercher une ligne";
inline constexpr const char* kKeysEnter = "Entrée";
inline constexpr const char* kActionEnter = "Dans la recherche de ligne\u00a0: choisir la première ligne";
inline constexpr const char* kKeysEscape = "Échap";
// One key with several effects: it closes what is open, and with nothing open brings back all
// lines.
inline constexpr const char* kActionEscape =
    "Fermer l’aide, la fiche du véhicule ou la liste des villes\u202f; sinon montrer toutes les lignes";
// Left, right, up, down; the font drawing the help needs these four arrow glyphs.
inline constexpr const char* kKeysArrows = "\u2190 \u2192 \u2191 \u2193";
inline constexpr const char* kActionArrows = "Déplacer la carte";
inline constexpr const char* kKeysZoom = "+ ou =, -";
inline constexpr const char* kActionZoom = "Zoomer, dézoomer";
inline constexpr const char* kKeysFrameAll = "0 ou Début";
inline constexpr const char* kActionFrameAll = "Voir tout le réseau";
// The keys stand in the order of the words in kActionTab: Tab for the next vehicle, Maj+Tab for
// the previous one.
inline constexpr const char* kKeysTab = "Tab, Maj+Tab";
inline constexpr const char* kActionTab = "Véhicule suivant, précédent";
inline constexpr const char* kKeysFollow = "f";
inline constexpr const char* kActionFollow = "Suivre le véhicule choisi, ou arrêter";

}  // namespace korvane::app::texts
