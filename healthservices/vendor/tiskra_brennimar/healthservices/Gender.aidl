package vendor.tiskra_brennimar.healthservices;

// The user's gender as the profile gives it to the server.
@VintfStability
@Backing(type="byte")
enum Gender {
    UNKNOWN = 0,
    MALE = 1,
    FEMALE = 2,
    OTHER = 3,
}
