// placeholder until the register rules land
