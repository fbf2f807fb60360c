// placeholder so the module target configures; replaced by the registration unit
